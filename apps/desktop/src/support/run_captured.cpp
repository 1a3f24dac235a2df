/*
 * Starts a child with its output and error on two pipes, reads both in one poll loop, then waits
 * for the exit and reaps it. Reading them together matters: a child blocked on a full pipe would
 * never finish while the other was being read. One deadline, fixed after the spawn, covers both
 * the reading and the wait.
 */
#include "support/run_captured.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/spawn.hpp"
#include "support/unique_fd.hpp"

namespace tarvio {
namespace {

// Reads both pipes until they close or the deadline passes; false when the deadline passed.
bool drain_until(UniqueFd& out, UniqueFd& err, CapturedRun& run,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::array<char, 8192> buffer{};
    // A pipe ends once every holder of its write end has closed it, so a background process
    // started by the child can keep this loop going after the child exits.
    while (out || err) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The cast dropped the fraction, so one is added: 1.7 ms left gives 1, and poll waits
            // up to 2.
            wait_ms = static_cast<int>(left.count()) + 1;
        }
        // poll ignores negative descriptors, so a pipe that has already ended drops out while the
        // other is still read.
        std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
        int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Tests for any event, not just POLLIN: a hang-up arrives as POLLHUP, and only the
            // read below then finds the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            UniqueFd& source = i == 0 ? out : err;
            std::string& sink = i == 0 ? run.stdout_text : run.stderr_text;
            ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
            if (got > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                source.reset();
            }
        }
    }
    return true;
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> timeout) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());

    // Own process group, so a timeout also stops anything the program started; this thread
    // waits for it, so it also ends with the core.
    SpawnRequest request{.program = program,
                         .args = args,
                         .stdout_fd = out_pipe->write_end.get(),
                         .stderr_fd = err_pipe->write_end.get(),
                         .own_process_group = true,
                         .parent_death_signal = SIGKILL};
    auto pid = spawn_process(request);
    if (!pid) return fail(pid.error());
    // Our copies of the write ends must go, or the pipes would never report their end.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;

    CapturedRun run;
    bool finished = drain_until(out_pipe->read_end, err_pipe->read_end, run, deadline);
    // A child may close its output and keep running, so the limit also holds for the wait.
    if (finished && deadline) {
        std::string error;
        ChildWait waited = wait_for_exit(*pid, deadline, error);
        if (waited == ChildWait::failed) {
            (void)reap(*pid);
            return fail(error);
        }
        finished = waited == ChildWait::exited;
    }
    // The child has not been reaped yet, so its pid cannot have passed to another process. A
    // negative pid addresses the whole group.
    if (!finished) {
        run.timed_out = true;
        ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
    }
    // Needed after a normal exit too, because wait_for_exit leaves the child unreaped. Without a
    // timeout, this call is the wait for the exit.
    auto status = reap(*pid);
    if (!status) return fail(status.error());
    run.wait_status = *status;
    return run;
}

}  // namespace tarvio
