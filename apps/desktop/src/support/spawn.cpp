#include "support/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace tarvio {
namespace {

// Debian 12's <sys/pidfd.h> declares it without C linkage; the system call itself is plain.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

constexpr std::size_t kMaxDescriptors = 16;

// Only async-signal-safe calls from here to exec: the parent may have other threads.
[[noreturn]] void become_program(const SpawnRequest& request, const std::vector<int>& sources, char* const* argv,
                                 int error_fd, pid_t parent) {
    auto give_up = [error_fd] [[noreturn]] {
        const int error = errno;
        (void)!::write(error_fd, &error, sizeof error);
        ::_exit(127);
    };
    if (request.parent_death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, request.parent_death_signal) != 0) give_up();
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    }
    if (request.own_process_group && ::setpgid(0, 0) != 0) give_up();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal_number : {SIGINT, SIGQUIT, SIGPIPE}) ::sigaction(signal_number, &fallback, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // First above every target, then into place; dup2 leaves the copies open across exec.
    int moved[kMaxDescriptors];
    const int count = static_cast<int>(sources.size());
    for (int i = 0; i < count; ++i) {
        moved[i] = ::fcntl(sources[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, count);
        if (moved[i] < 0) give_up();
    }
    for (int i = 0; i < count; ++i) {
        if (::dup2(moved[i], i) < 0) give_up();
    }
    // Nothing else of ours (sockets, other children's pipes) reaches the program; the error
    // pipe closes at exec by itself.
    const auto first = static_cast<unsigned>(sources.size());
    const auto error_at = static_cast<unsigned>(error_fd);
    if (error_at > first) ::close_range(first, error_at - 1, 0);
    ::close_range(std::max(first, error_at + 1), ~0U, 0);

    ::execve(request.program.c_str(), argv, environ);
    const int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

Result<pid_t> spawn_process(const SpawnRequest& request) {
    std::vector<std::string> argv_text;
    argv_text.reserve(request.args.size() + 1);
    argv_text.push_back(request.program.string());
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) return fail(os_error_text(errno));
    auto or_null = [&](int fd) { return fd >= 0 ? fd : null_device.get(); };
    std::vector<int> sources = {or_null(request.stdin_fd), or_null(request.stdout_fd), or_null(request.stderr_fd)};
    sources.insert(sources.end(), request.inherited_fds.begin(), request.inherited_fds.end());
    if (sources.size() > kMaxDescriptors) return fail("too many descriptors for the child");
    auto exec_errors = make_pipe();
    if (!exec_errors) return fail(exec_errors.error());

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(os_error_text(errno));
    if (pid == 0) become_program(request, sources, argv.data(), exec_errors->write_end.get(), parent);
    // Also from here, so a kill of the group right after the spawn cannot miss it.
    if (request.own_process_group) (void)::setpgid(pid, pid);
    exec_errors->write_end.reset();

    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_errors->read_end.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        (void)reap(pid);
        return fail(os_error_text(child_error));
    }
    return pid;
}

ChildWait wait_for_exit(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline,
                        std::string& error) {
    UniqueFd handle(open_pidfd(pid));
    if (!handle) {
        error = "pidfd_open: " + os_error_text(errno);
        return ChildWait::failed;
    }
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd ready{handle.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) {
            error = "poll: " + os_error_text(errno);
            return ChildWait::failed;
        }
        if (polled == 0) return ChildWait::running;
        // Readable: it has ended. A wait that finds nothing means it was reaped elsewhere.
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(handle.get()), &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            error = "waitpid: " + os_error_text(errno);
            return ChildWait::failed;
        }
        return ChildWait::exited;
    }
}

Result<int> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("waitpid: " + os_error_text(errno));
    }
    return status;
}

}  // namespace tarvio
