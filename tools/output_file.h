// Files the builder reads and writes on the user's behalf. An output appears
// at its path only when complete: it is written to a fresh file of its own in
// the same folder and renamed into place. Nothing that is not a regular file
// is ever replaced, and no link is followed into someone else's file.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tools {

// Where a file lives: device and inode of what the path names (links
// followed); `exists` is false when nothing is there yet.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

bool same_file(const FileIdentity &a, const FileIdentity &b);

// The identity of what |path| names, for an output: nothing there yet is
// fine; a folder, fifo, device node or socket is refused. Returns an empty
// string or a message naming |path|.
std::string output_identity(const std::string &path, FileIdentity &out);

// Where a new file at |path| would land: the folder it goes into and its
// name there, whatever the spelling of the path.
struct Landing {
    FileIdentity folder;
    std::string name;
};

// Returns an empty string or a message naming |path|.
std::string landing(const std::string &path, Landing &out);

// Reads the file open at |fd| to its end, or up to |limit| bytes; |name| is
// the file's name for messages.
std::string read_fd(int fd, const std::string &name, std::vector<uint8_t> &out, size_t limit = SIZE_MAX);
std::string read_path(const std::string &path, std::vector<uint8_t> &out);

// Writes all of |data| to |fd|; |name| is the file's name for messages.
std::string write_fd(int fd, const std::string &name, const uint8_t *data, size_t size);

// A complete file in waiting for its path: created exclusively, never
// through a link, with a unique name in the folder of |path|; removed again
// unless committed.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;
    ~PendingOutput();

    // Creates the temporary file, writes |data| to it and syncs it.
    std::string write(const std::string &path, const std::vector<uint8_t> &data);
    // Renames it into place, unless what is at the path now is not a
    // regular file.
    std::string commit();

private:
    std::string path_;
    std::string temp_;
};

}  // namespace tools

#endif
