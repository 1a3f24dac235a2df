#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarvio {

namespace {

std::string errno_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// Splits incoming bytes into lines (LF, with a CR before it removed); a kept line is cut
// at kMaxLine bytes so a child that never ends its line cannot grow our memory.
constexpr std::size_t kMaxLine = 8192;

struct LineSplitter {
    std::string partial;
    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        for (char c : bytes) {
            if (c == '\n') {
                if (!partial.empty() && partial.back() == '\r') partial.pop_back();
                emit(std::move(partial));
                partial.clear();
            } else if (partial.size() < kMaxLine) {
                partial.push_back(c);
            }
        }
    }
    template <class Emit>
    void finish(Emit&& emit) {
        if (!partial.empty()) emit(std::move(partial));
        partial.clear();
    }
};

}  // namespace

struct ChildProcess::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;  // -1 once reaped
    int wait_status = 0;
    bool reaped = false;
    int stdin_fd = -1;

    std::size_t kept_stderr_lines = 200;
    std::deque<std::string> stderr_tail;
    LineSplitter stderr_splitter;  // holds the unfinished last line
    std::size_t stderr_total = 0;
    bool stderr_closed = false;

    std::size_t kept_stdout_lines = 200;
    std::deque<std::string> stdout_tail;
    std::size_t stdout_total = 0;  // lines seen; the tail holds the last of them
    bool stdout_closed = true;

    // Records a reaped status; the caller holds the mutex.
    void mark_reaped(int status) {
        reaped = true;
        wait_status = status;
        pid = -1;
        changed.notify_all();
    }
};

namespace {

void drain_stderr(std::shared_ptr<ChildProcess::Shared> shared, int fd);
void drain_stdout(std::shared_ptr<ChildProcess::Shared> shared, int fd);

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
    return Pipe{fds[0], fds[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          ChildOptions options) {
    Pipe err_pipe, in_pipe, out_pipe;
    auto close_all = [&] {
        for (int* fd : {&err_pipe.read_end, &err_pipe.write_end, &in_pipe.read_end, &in_pipe.write_end,
                        &out_pipe.read_end, &out_pipe.write_end})
            close_fd(*fd);
    };
    auto made = make_pipe();
    if (!made) return fail(made.error());
    err_pipe = *made;
    if (options.pipe_stdin) {
        made = make_pipe();
        if (!made) {
            close_all();
            return fail(made.error());
        }
        in_pipe = *made;
    }
    if (options.keep_stdout_lines) {
        made = make_pipe();
        if (!made) {
            close_all();
            return fail(made.error());
        }
        out_pipe = *made;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin)
        posix_spawn_file_actions_adddup2(&actions, in_pipe.read_end, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.keep_stdout_lines)
        posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end, STDERR_FILENO);
    // Nothing else of ours (sockets, other children's pipes) leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program_text = program.string();
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies = args;
    for (std::string& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return fail(errno_text(rc));
    }

    close_fd(err_pipe.write_end);
    close_fd(in_pipe.read_end);
    close_fd(out_pipe.write_end);

    auto child = std::shared_ptr<ChildProcess>(new ChildProcess());
    child->shared_ = std::make_shared<Shared>();
    Shared& shared = *child->shared_;
    shared.pid = pid;
    shared.stdin_fd = in_pipe.write_end;
    shared.kept_stderr_lines = std::max<std::size_t>(1, options.kept_stderr_lines);
    shared.kept_stdout_lines = std::max<std::size_t>(1, options.kept_stdout_lines);
    shared.stdout_closed = !options.keep_stdout_lines;
    std::thread(drain_stderr, child->shared_, err_pipe.read_end).detach();
    if (options.keep_stdout_lines) std::thread(drain_stdout, child->shared_, out_pipe.read_end).detach();
    return child;
}

namespace {

void drain_stderr(std::shared_ptr<ChildProcess::Shared> shared, int fd) {
    LineSplitter& splitter = shared->stderr_splitter;
    auto keep = [&](std::string line) {
        shared->stderr_tail.push_back(std::move(line));
        while (shared->stderr_tail.size() > shared->kept_stderr_lines) shared->stderr_tail.pop_front();
    };
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(shared->mutex);
        shared->stderr_total += static_cast<std::size_t>(n);
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keep);
    }
    ::close(fd);
    std::lock_guard lock(shared->mutex);
    splitter.finish(keep);
    shared->stderr_closed = true;
    shared->changed.notify_all();
}

void drain_stdout(std::shared_ptr<ChildProcess::Shared> shared, int fd) {
    LineSplitter splitter;
    auto keep = [&](std::string line) {
        shared->stdout_tail.push_back(std::move(line));
        ++shared->stdout_total;
        while (shared->stdout_tail.size() > shared->kept_stdout_lines) shared->stdout_tail.pop_front();
    };
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(shared->mutex);
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keep);
        shared->changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(shared->mutex);
    splitter.finish(keep);
    shared->stdout_closed = true;
    shared->changed.notify_all();
}

}  // namespace

ChildProcess::~ChildProcess() {
    std::lock_guard lock(shared_->mutex);
    close_fd(shared_->stdin_fd);
}

std::optional<pid_t> ChildProcess::pid() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reaped) return std::nullopt;
    return shared_->pid;
}

Result<std::optional<int>> ChildProcess::try_wait() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reaped) return shared_->wait_status;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(shared_->pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(errno_text(errno));
    if (got == 0) return std::optional<int>{};
    shared_->mark_reaped(status);
    return shared_->wait_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = try_wait();
        if (!status) return std::nullopt;  // cannot be waited for (already reaped elsewhere)
        if (*status) return *status;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), deadline - now);
        std::this_thread::sleep_for(step);
    }
}

int ChildProcess::wait() {
    close_stdin();
    for (;;) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->reaped) return shared_->wait_status;
        }
        auto status = try_wait();
        if (!status) return 0;
        if (*status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result<void> ChildProcess::signal(int signal_number) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reaped) return fail("Recording process is missing a PID");
    if (::kill(shared_->pid, signal_number) != 0) return fail(errno_text(errno));
    return {};
}

Result<void> ChildProcess::kill() { return signal(SIGKILL); }

bool ChildProcess::has_stdin() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stdin_fd >= 0;
}

bool ChildProcess::write_stdin(std::string_view bytes) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stdin_fd < 0) return false;
    // A closed pipe must fail the write, not raise SIGPIPE in this process.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t n = ::write(shared_->stdin_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE) {
                timespec zero{0, 0};
                sigtimedwait(&pipe_only, nullptr, &zero);
            }
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::close_stdin() {
    std::lock_guard lock(shared_->mutex);
    close_fd(shared_->stdin_fd);
}

bool ChildProcess::wait_stderr_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->stderr_closed; });
}

std::vector<std::string> ChildProcess::stderr_lines() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> lines(shared_->stderr_tail.begin(), shared_->stderr_tail.end());
    if (!shared_->stderr_splitter.partial.empty()) lines.push_back(shared_->stderr_splitter.partial);
    return lines;
}

std::size_t ChildProcess::stderr_bytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stderr_total;
}

std::size_t ChildProcess::stdout_line_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stdout_total;
}

std::vector<std::string> ChildProcess::stdout_lines() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->stdout_tail.begin(), shared_->stdout_tail.end()};
}

std::optional<std::string> ChildProcess::wait_stdout_line(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    bool seen = shared_->changed.wait_for(lock, timeout, [&] {
        return shared_->stdout_total > index || shared_->stdout_closed;
    });
    const std::size_t first_kept = shared_->stdout_total - shared_->stdout_tail.size();
    if (!seen || index >= shared_->stdout_total || index < first_kept) return std::nullopt;
    return shared_->stdout_tail[index - first_kept];
}

}  // namespace tarvio
