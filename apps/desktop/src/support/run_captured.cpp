#include "support/run_captured.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/os_error.hpp"

extern char** environ;

namespace tarvio {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Result<void> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    pipe.read_end.fd = fds[0];
    pipe.write_end.fd = fds[1];
    return {};
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }

    void configure(int stdout_fd, int stderr_fd) {
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
        posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        sigaddset(&defaults, SIGPIPE);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setsigmask(&attr_, &empty);
        // Own process group, so a timeout also stops anything the program started.
        posix_spawnattr_setpgroup(&attr_, 0);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// Reads both pipes until they close or the deadline passes; false when the deadline passed.
bool drain_until(Fd& out, Fd& err, CapturedRun& run,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::array<char, 8192> buffer{};
    while (out.fd >= 0 || err.fd >= 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(left.count()) + 1;
        }
        std::array<pollfd, 2> fds{pollfd{out.fd, POLLIN, 0}, pollfd{err.fd, POLLIN, 0}};
        int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Fd& source = i == 0 ? out : err;
            std::string& sink = i == 0 ? run.stdout_text : run.stderr_text;
            ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
            if (got > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                source.close();
            }
        }
    }
    return true;
}

// The child's wait status; the error when it cannot be waited for (ECHILD: reaped elsewhere).
Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("waitpid: " + os_error_text(errno));
    }
    return status;
}

enum class Waited { exited, running, failed };

// Waits for the child until the deadline.
Waited wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status, std::string& error) {
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return Waited::exited;
        if (done < 0 && errno != EINTR) {
            error = "waitpid: " + os_error_text(errno);
            return Waited::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Waited::running;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> timeout) {
    Pipe out_pipe;
    Pipe err_pipe;
    if (auto opened = open_pipe(out_pipe); !opened) return fail(opened.error());
    if (auto opened = open_pipe(err_pipe); !opened) return fail(opened.error());

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : argv_text) argv.push_back(item.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    setup.configure(out_pipe.write_end.fd, err_pipe.write_end.fd);
    pid_t pid = -1;
    int spawn_error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (spawn_error != 0) return fail(os_error_text(spawn_error));
    out_pipe.write_end.close();
    err_pipe.write_end.close();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;

    CapturedRun run;
    bool finished = drain_until(out_pipe.read_end, err_pipe.read_end, run, deadline);
    // A child may close its output and keep running, so the limit also holds for the wait.
    if (finished && deadline) {
        std::string error;
        Waited waited = wait_until(pid, *deadline, run.wait_status, error);
        if (waited == Waited::failed) return fail(error);
        finished = waited == Waited::exited;
    } else if (finished) {
        auto status = wait_for(pid);
        if (!status) return fail(status.error());
        run.wait_status = *status;
    }
    if (!finished) {
        run.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        auto status = wait_for(pid);
        if (!status) return fail(status.error());
        run.wait_status = *status;
    }
    return run;
}

}  // namespace tarvio
