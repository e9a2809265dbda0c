// The builder's children (the compressor and the linker) and the signals
// that stop a build: a child never outlives the builder, and SIGINT, SIGTERM
// or SIGHUP end the running child at once so that the build can clean up.
#ifndef TOOLS_CHILD_PROCESS_H
#define TOOLS_CHILD_PROCESS_H

#include <csignal>
#include <string>
#include <vector>

namespace tools {

// Catches SIGINT, SIGTERM and SIGHUP (one that the builder was started
// ignoring stays ignored). After a stop the build returns an error; the
// caller re-raises stop_signal() once it has cleaned up. Also ignores
// SIGXFSZ, so that a write past the file-size limit fails (EFBIG) and the
// build cleans up; children start with the disposition the builder had.
void install_stop_handlers();
// The stop signal that arrived, or 0.
int stop_signal();

// Holds stop signals back for its lifetime (they arrive when it ends), so
// that a step such as putting the outputs in place is not cut in two.
class StopsHeld {
public:
    StopsHeld();
    StopsHeld(const StopsHeld &) = delete;
    StopsHeld &operator=(const StopsHeld &) = delete;
    ~StopsHeld();

private:
    sigset_t previous_;
};

// Runs args[0], found on PATH, without a shell, with its standard input and
// output from the given descriptors (-1: the builder's own). The child is
// killed when the builder dies, however it dies. Returns an empty string
// when the child exits with 0, else a message.
std::string run_child(const std::vector<std::string> &args, int stdin_fd = -1, int stdout_fd = -1);

}  // namespace tools

#endif
