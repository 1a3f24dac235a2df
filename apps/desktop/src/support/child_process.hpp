#pragma once
// A long-lived child process: started by absolute path without a shell, every signal at its
// default disposition and an empty signal mask; standard error is drained for the
// child's whole life on a thread of its own (the last lines are kept); standard input may be
// a pipe; standard output is discarded or kept line by line. Dropping the object does not
// stop the process. All members are safe to call from several threads.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tarvio {

struct ChildOptions {
    bool pipe_stdin = false;
    bool keep_stdout_lines = false;  // otherwise standard output goes to /dev/null
    std::size_t kept_stderr_lines = 200;
    std::size_t kept_stdout_lines = 200;
    // Stays open in the child as descriptor 3 (a lock it then holds too); -1 for none.
    int inherited_fd = -1;
    // Sent to the child once when the core ends, however it ends; 0 for none. Any signal but
    // SIGKILL starts the child under a guard process (see spawn.hpp); pid() is then the guard's.
    int parent_death_signal = 0;
    // Called with each complete line of standard error, in order, on the thread that drains it
    // (never under the child's own lock). Keep it short: the child's output waits meanwhile.
    std::function<void(std::string_view)> on_stderr_line;
};

class ChildProcess {
public:
    // Starts the program; the error is the system error's text. A thread of its own waits for
    // it and reaps it, so the waits below need no polling.
    static Result<std::shared_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args, ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The process id; none once the process has been reaped.
    std::optional<pid_t> pid() const;
    // The wait status once the process has exited (it is reaped then), none while it runs.
    Result<std::optional<int>> try_wait();
    // Waits at most the timeout; the wait status, or none when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Closes standard input, then waits without a limit.
    int wait();
    // Sends a signal; the error is the system error's text (or a note that there is no pid).
    Result<void> signal(int signal_number);
    Result<void> kill();

    bool has_stdin() const;
    // Writes all bytes to standard input; false on any failure (a closed pipe included).
    bool write_stdin(std::string_view bytes);
    void close_stdin();

    // Waits (at most the timeout) until standard error reached its end.
    bool wait_stderr_closed(std::chrono::milliseconds timeout);
    // The kept last lines of standard error (line feeds and a carriage return before one removed;
    // an unfinished last line included); invalid UTF-8 is kept as it came.
    std::vector<std::string> stderr_lines() const;
    // Total bytes read from standard error so far.
    std::size_t stderr_bytes() const;

    // Number of complete standard-output lines seen so far (with keep_stdout_lines).
    std::size_t stdout_line_count() const;
    // The kept last complete lines of standard output.
    std::vector<std::string> stdout_lines() const;
    // Waits at most the timeout for standard-output line number index (0-based); none when the
    // line never came or is no longer kept.
    std::optional<std::string> wait_stdout_line(std::size_t index, std::chrono::milliseconds timeout);

    struct Shared;  // state shared with the drain threads

private:
    ChildProcess() = default;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarvio
