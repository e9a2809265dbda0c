/*
 * Runs external programs for the build and ends them when a stop signal comes. The signal handler
 * and run_child share two variables: the handler stores the signal and kills the recorded child,
 * while run_child blocks stop signals around fork so that the handler finds the pid. The child
 * reports a failed exec through a pipe, which the parent reads before it waits for the exit
 * status. stop_received is not cleared here, so after one stop later run_child calls return
 * "stopped" without forking.
 */
#include "tools/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stop_received = 0;
volatile sig_atomic_t running_child = 0;   // pid, 0 while no child runs
struct sigaction xfsz_before;   // SIGXFSZ's disposition when the builder started
bool xfsz_changed = false;

void on_stop(int sig)
{
    stop_received = sig;
    const pid_t child = running_child;
    if (child > 0)
        kill(child, SIGKILL);
}

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Gives |fd| the number |target| in the child, open across exec.
void place_fd(int fd, int target)
{
    if (fd < 0)
        return;
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char *const argv[], int stdin_fd, int stdout_fd, pid_t parent,
                             int report_fd, const sigset_t &mask)
{
    // The handlers go back to the default before the mask is lifted; otherwise a stop sent to the
    // child before exec would run on_stop here instead of ending it. Ignored signals stay ignored.
    for (int sig : STOP_SIGNALS) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == on_stop)
            signal(sig, SIG_DFL);
    }
    // An ignored signal stays ignored across exec, so the old disposition has to be put back by
    // hand.
    if (xfsz_changed)
        sigaction(SIGXFSZ, &xfsz_before, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)   // the builder died before the line above
        _exit(127);
    place_fd(stdin_fd, STDIN_FILENO);
    place_fd(stdout_fd, STDOUT_FILENO);
    execvp(argv[0], argv);
    const int err = errno;
    (void)!write(report_fd, &err, sizeof err);
    _exit(127);
}

}  // namespace

void install_stop_handlers()
{
    struct sigaction sa {};
    // sa_flags stays 0, without SA_RESTART, so a stop can interrupt read and waitpid in run_child,
    // which retry on EINTR.
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : STOP_SIGNALS) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    xfsz_changed = sigaction(SIGXFSZ, &ignore, &xfsz_before) == 0;
}

int stop_signal() { return stop_received; }

StopsHeld::StopsHeld()
{
    const sigset_t stops = stop_set();
    sigprocmask(SIG_BLOCK, &stops, &previous_);
}

StopsHeld::~StopsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

std::string run_child(const std::vector<std::string> &args, int stdin_fd, int stdout_fd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // An exec failure comes back through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return "cannot run " + args[0] + ": " + std::strerror(errno);
    // No stop signal is handled between fork and the record of the child.
    const sigset_t stops = stop_set();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &stops, &mask);
    const pid_t parent = getpid();
    const pid_t pid = stop_received ? -1 : fork();
    if (pid == 0)
        exec_child(argv.data(), stdin_fd, stdout_fd, parent, report[1], mask);
    const int fork_errno = errno;
    // Recorded before unblocking: a stop that arrived during fork is delivered at the sigprocmask
    // below and then kills this pid.
    if (pid > 0)
        running_child = pid;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // The parent's write end must be closed first, or the read below would never see end of file
    // after a successful exec.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return stop_received ? "stopped" : "cannot run " + args[0] + ": " + std::strerror(fork_errno);
    }

    int exec_errno = 0;
    ssize_t n;
    while ((n = read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_child = 0;
    if (n == sizeof exec_errno)
        return "cannot run " + args[0] + ": " + std::strerror(exec_errno);
    // Tested before the status, so a child killed by on_stop gives "stopped", not "killed by
    // signal 9". After a stop, even a child that exited with 0 gives "stopped".
    if (stop_received)
        return "stopped";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return args[0] + " failed" +
               (WIFEXITED(status) ? " with exit status " + std::to_string(WEXITSTATUS(status))
                                  : " (killed by signal " + std::to_string(WTERMSIG(status)) + ")");
    return "";
}

}  // namespace tools
