#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "support/os_error.hpp"
#include "support/spawn.hpp"
#include "support/unique_fd.hpp"

namespace tarvio {

namespace {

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

// The last lines of one of the child's output streams, filled by its drain thread.
struct StreamTail {
    std::size_t kept_lines = 200;
    std::deque<std::string> lines;
    LineSplitter splitter;  // holds the unfinished last line
    std::size_t bytes = 0;
    std::size_t line_count = 0;  // lines seen; `lines` holds the last of them
    bool closed = false;

    void keep(std::string line) {
        lines.push_back(std::move(line));
        ++line_count;
        while (lines.size() > kept_lines) lines.pop_front();
    }
};

}  // namespace

struct ChildProcess::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;             // -1 once reaped
    bool signal_group = false;  // the pid is a guard's, which leads the program's group
    int wait_status = 0;
    bool reaped = false;
    std::string wait_error;  // why the child could not be waited for, once reaped
    UniqueFd stdin_fd;

    StreamTail err;
    StreamTail out{.closed = true};  // open only while its lines are kept
    std::function<void(std::string_view)> on_stderr_line;

    // Records a reaped status; the caller holds the mutex.
    void mark_reaped(int status) {
        reaped = true;
        wait_status = status;
        pid = -1;
        changed.notify_all();
    }
};

namespace {

// Whether a drain wakes the waiters at each chunk it reads or only when its stream closes.
enum class WakeOn { EachChunk, Close };

void drain(std::shared_ptr<ChildProcess::Shared> shared, StreamTail ChildProcess::Shared::*stream, UniqueFd fd,
           WakeOn wake);

// Starts the child on a thread of its own that then waits for it: a parent-death signal is
// tied to the thread that spawned the child, so this thread lives exactly as long as it.
void spawn_and_watch(std::shared_ptr<ChildProcess::Shared> shared, SpawnRequest request,
                     std::promise<Result<pid_t>>& started) {
    auto pid = spawn_process(request);
    if (pid) {
        std::lock_guard lock(shared->mutex);
        shared->pid = *pid;
    }
    const bool running = pid.has_value();
    started.set_value(std::move(pid));
    if (!running) return;
    std::string error;
    const pid_t child = *pid;
    const ChildWait waited = wait_for_exit(child, std::nullopt, error);
    // Reaped only under the lock, so a signal sent under it never reaches a reused pid.
    std::lock_guard lock(shared->mutex);
    auto status = reap(child);
    if (waited == ChildWait::failed || !status) {
        shared->wait_error = waited == ChildWait::failed ? error : status.error();
        shared->mark_reaped(0);
    } else {
        shared->mark_reaped(*status);
    }
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args, ChildOptions options) {
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());
    Pipe in_pipe, out_pipe;
    if (options.pipe_stdin) {
        auto made = make_pipe();
        if (!made) return fail(made.error());
        in_pipe = std::move(*made);
    }
    if (options.keep_stdout_lines) {
        auto made = make_pipe();
        if (!made) return fail(made.error());
        out_pipe = std::move(*made);
    }
    SpawnRequest request{.program = program,
                         .args = args,
                         .stdin_fd = in_pipe.read_end.get(),
                         .stdout_fd = out_pipe.write_end.get(),
                         .stderr_fd = err_pipe->write_end.get(),
                         .parent_death_signal = options.parent_death_signal};
    if (options.inherited_fd >= 0) request.inherited_fds.push_back(options.inherited_fd);

    auto child = std::shared_ptr<ChildProcess>(new ChildProcess());
    child->shared_ = std::make_shared<Shared>();
    Shared& shared = *child->shared_;
    shared.err.kept_lines = std::max<std::size_t>(1, options.kept_stderr_lines);
    shared.out.kept_lines = std::max<std::size_t>(1, options.kept_stdout_lines);
    shared.out.closed = !options.keep_stdout_lines;
    shared.signal_group = starts_under_guard(request);
    shared.on_stderr_line = std::move(options.on_stderr_line);

    std::promise<Result<pid_t>> started;
    std::thread(spawn_and_watch, child->shared_, std::move(request), std::ref(started)).detach();
    auto pid = started.get_future().get();
    if (!pid) return fail(pid.error());

    // The child has its copies; ours of its ends go, so our ends see it close.
    err_pipe->write_end.reset();
    in_pipe.read_end.reset();
    out_pipe.write_end.reset();
    {
        std::lock_guard lock(shared.mutex);
        shared.stdin_fd = std::move(in_pipe.write_end);
    }
    std::thread(drain, child->shared_, &Shared::err, std::move(err_pipe->read_end), WakeOn::Close).detach();
    if (options.keep_stdout_lines)
        std::thread(drain, child->shared_, &Shared::out, std::move(out_pipe.read_end), WakeOn::EachChunk).detach();
    return child;
}

namespace {

// Reads the stream to its end into its tail: every byte counted, every line kept.
void drain(std::shared_ptr<ChildProcess::Shared> shared, StreamTail ChildProcess::Shared::*stream, UniqueFd fd,
           WakeOn wake) {
    StreamTail& tail = (*shared).*stream;
    const auto* watch = stream == &ChildProcess::Shared::err && shared->on_stderr_line ? &shared->on_stderr_line
                                                                                       : nullptr;
    std::vector<std::string> fresh;  // lines for the watcher, handed over outside the lock
    auto keep = [&](std::string line) {
        if (watch) fresh.push_back(line);
        tail.keep(std::move(line));
    };
    auto hand_over = [&] {
        for (const std::string& line : fresh) (*watch)(line);
        fresh.clear();
    };
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard lock(shared->mutex);
            tail.bytes += static_cast<std::size_t>(n);
            tail.splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keep);
            if (wake == WakeOn::EachChunk) shared->changed.notify_all();
        }
        hand_over();
    }
    fd.reset();
    {
        std::lock_guard lock(shared->mutex);
        tail.splitter.finish(keep);
    }
    hand_over();
    std::lock_guard lock(shared->mutex);
    tail.closed = true;
    shared->changed.notify_all();
}

}  // namespace

ChildProcess::~ChildProcess() {
    std::lock_guard lock(shared_->mutex);
    shared_->stdin_fd.reset();
}

std::optional<pid_t> ChildProcess::pid() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reaped) return std::nullopt;
    return shared_->pid;
}

Result<std::optional<int>> ChildProcess::try_wait() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->reaped) return std::optional<int>{};
    if (!shared_->wait_error.empty()) return fail(shared_->wait_error);
    return shared_->wait_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_for(lock, timeout, [&] { return shared_->reaped; })) return std::nullopt;
    if (!shared_->wait_error.empty()) return std::nullopt;  // cannot be waited for (reaped elsewhere)
    return shared_->wait_status;
}

int ChildProcess::wait() {
    close_stdin();
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->reaped; });
    return shared_->wait_status;
}

Result<void> ChildProcess::signal(int signal_number) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reaped) return fail("Recording process is missing a PID");
    const pid_t target = shared_->signal_group ? -shared_->pid : shared_->pid;
    if (::kill(target, signal_number) != 0) return fail(os_error_text(errno));
    return {};
}

Result<void> ChildProcess::kill() { return signal(SIGKILL); }

bool ChildProcess::has_stdin() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<bool>(shared_->stdin_fd);
}

bool ChildProcess::write_stdin(std::string_view bytes) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stdin_fd) return false;
    // A closed pipe must fail the write, not raise SIGPIPE in this process.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t n = ::write(shared_->stdin_fd.get(), bytes.data(), bytes.size());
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
    shared_->stdin_fd.reset();
}

bool ChildProcess::wait_stderr_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->err.closed; });
}

std::vector<std::string> ChildProcess::stderr_lines() const {
    std::lock_guard lock(shared_->mutex);
    const StreamTail& err = shared_->err;
    std::vector<std::string> lines(err.lines.begin(), err.lines.end());
    if (!err.splitter.partial.empty()) lines.push_back(err.splitter.partial);
    return lines;
}

std::size_t ChildProcess::stderr_bytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->err.bytes;
}

std::size_t ChildProcess::stdout_line_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->out.line_count;
}

std::vector<std::string> ChildProcess::stdout_lines() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->out.lines.begin(), shared_->out.lines.end()};
}

std::optional<std::string> ChildProcess::wait_stdout_line(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    const StreamTail& out = shared_->out;
    bool seen = shared_->changed.wait_for(lock, timeout, [&] { return out.line_count > index || out.closed; });
    const std::size_t first_kept = out.line_count - out.lines.size();
    if (!seen || index >= out.line_count || index < first_kept) return std::nullopt;
    return out.lines[index - first_kept];
}

}  // namespace tarvio
