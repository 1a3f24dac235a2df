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
[[noreturn]] void give_up(int error_fd) {
    const int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Asks the kernel for the signal when our parent thread ends; gone already, we end too.
void follow_parent(int signal_number, pid_t parent, int error_fd) {
    if (::prctl(PR_SET_PDEATHSIG, signal_number) != 0) give_up(error_fd);
    if (::getppid() != parent) ::_exit(127);
}

void set_every_signal(sighandler_t disposition) {
    struct sigaction action {};
    action.sa_handler = disposition;
    for (int signal_number = 1; signal_number < SIGRTMIN; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        if (disposition == SIG_IGN && signal_number == SIGCHLD) continue;  // the guard waits for its child
        ::sigaction(signal_number, &action, nullptr);
    }
}

[[noreturn]] void exec_program(const SpawnRequest& request, const std::vector<int>& sources, char* const* argv,
                               int error_fd) {
    set_every_signal(SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // First above every target, then into place; dup2 leaves the copies open across exec.
    int moved[kMaxDescriptors];
    const int count = static_cast<int>(sources.size());
    for (int i = 0; i < count; ++i) {
        moved[i] = ::fcntl(sources[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, count);
        if (moved[i] < 0) give_up(error_fd);
    }
    for (int i = 0; i < count; ++i) {
        if (::dup2(moved[i], i) < 0) give_up(error_fd);
    }
    // Nothing else of ours (sockets, other children's pipes) reaches the program; the error
    // pipe closes at exec by itself.
    const auto first = static_cast<unsigned>(sources.size());
    const auto error_at = static_cast<unsigned>(error_fd);
    if (error_at > first) ::close_range(first, error_at - 1, 0);
    ::close_range(std::max(first, error_at + 1), ~0U, 0);

    ::execve(request.program.c_str(), argv, environ);
    give_up(error_fd);
}

// The guard: one thread, so the program it starts gets the parent-death signal exactly once,
// when the guard dies with us. It leads the program's process group, ignores what is sent to
// the group and ends as the program ended.
[[noreturn]] void guard_program(const SpawnRequest& request, const std::vector<int>& sources, char* const* argv,
                                int error_fd, pid_t parent) {
    follow_parent(SIGKILL, parent, error_fd);
    if (::setpgid(0, 0) != 0) give_up(error_fd);
    set_every_signal(SIG_IGN);
    const pid_t guard = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) give_up(error_fd);
    if (program == 0) {
        follow_parent(request.parent_death_signal, guard, error_fd);
        exec_program(request, sources, argv, error_fd);
    }
    // The program holds every descriptor it needs; the error pipe must close when it execs.
    ::close_range(0, ~0U, 0);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) ::_exit(127);
    }
    if (WIFSIGNALED(status)) {
        const int ended_by = WTERMSIG(status);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(ended_by, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, ended_by);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(guard, ended_by);
        ::_exit(128 + ended_by);
    }
    ::_exit(WEXITSTATUS(status));
}

[[noreturn]] void become_program(const SpawnRequest& request, const std::vector<int>& sources, char* const* argv,
                                 int error_fd, pid_t parent) {
    if (starts_under_guard(request)) guard_program(request, sources, argv, error_fd, parent);
    if (request.parent_death_signal != 0) follow_parent(request.parent_death_signal, parent, error_fd);
    if (request.own_process_group && ::setpgid(0, 0) != 0) give_up(error_fd);
    exec_program(request, sources, argv, error_fd);
}

}  // namespace

bool starts_under_guard(const SpawnRequest& request) {
    return request.parent_death_signal != 0 && request.parent_death_signal != SIGKILL;
}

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
    if (request.own_process_group || starts_under_guard(request)) (void)::setpgid(pid, pid);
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

ChildWait wait_for_exit(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline, std::string& error) {
    UniqueFd handle(open_pidfd(pid));
    if (!handle) {
        error = "pidfd_open: " + os_error_text(errno);
        return ChildWait::failed;
    }
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                           std::chrono::steady_clock::now());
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
