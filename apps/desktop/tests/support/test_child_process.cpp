// Long-lived children: signal set-up, standard error drained for the whole life, stdin pipe,
// standard output lines, waits and kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "common/eventually.hpp"
#include "support/child_process.hpp"

namespace tarvio {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<ChildProcess> start_sh(const std::string& script, ChildOptions options = {}) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", script}, options);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return child ? *child : nullptr;
}

TEST(ChildProcess, ChildWritingAMegabyteToStandardErrorKeepsRunning) {
    auto child = start_sh("head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; echo last line >&2; exec sleep 30");
    ASSERT_TRUE(child);
    tarvio::test::eventually([&] { return child->stderr_bytes() >= 1048576 + 11; }, 5s);
    EXPECT_GE(child->stderr_bytes(), 1048576u + 11);
    const auto lines = child->stderr_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), 8192u);  // a kept line is bounded
    EXPECT_EQ(lines[1], "last line");
    EXPECT_FALSE(child->try_wait().value());  // still running, not blocked on a full pipe
    ASSERT_TRUE(child->kill());
    int status = child->wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(child->pid());
    EXPECT_EQ(child->signal(SIGINT).error(), "Recording process is missing a PID");
}

TEST(ChildProcess, SignalsStartAtTheirDefaultsWithAnEmptyMask) {
    // The parent ignores and blocks the signals; the child must not inherit that.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {
    }, old_quit{};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &previous);

    auto child = start_sh("grep -E '^Sig(Ign|Blk):' /proc/self/status >&2");

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    ASSERT_TRUE(child);
    child->wait();
    ASSERT_TRUE(child->wait_stderr_closed(5s));
    const auto lines = child->stderr_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Bits 2 (SIGINT), 3 (SIGQUIT) and 13 (SIGPIPE) are the low mask 0x1006.
    for (const std::string& line : lines) {
        unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
        EXPECT_EQ(mask & 0x1006ULL, 0ULL) << line;
    }
    EXPECT_NE(lines[0].find("SigBlk:\t0000000000000000"), std::string::npos) << lines[0];
}

TEST(ChildProcess, StdinPipeAndStdoutLines) {
    auto child = start_sh("read x; echo \"got $x\"; echo \"err $x\" >&2",
                          ChildOptions{.pipe_stdin = true, .keep_stdout_lines = true});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->has_stdin());
    EXPECT_TRUE(child->write_stdin("hello\r\n"));
    EXPECT_EQ(child->wait_stdout_line(0, 5s), "got hello");
    EXPECT_EQ(WEXITSTATUS(child->wait()), 0);
    EXPECT_FALSE(child->has_stdin());
    ASSERT_TRUE(child->wait_stderr_closed(5s));
    EXPECT_EQ(child->stderr_lines(), std::vector<std::string>{"err hello"});
    EXPECT_FALSE(child->wait_stdout_line(1, 100ms));
}

// A child that prints for hours must not grow our memory: only the last lines are kept.
TEST(ChildProcess, KeptStandardOutputIsBounded) {
    auto child = start_sh("seq 0 49999", ChildOptions{.keep_stdout_lines = true, .kept_stdout_lines = 16});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait_stdout_line(49999, 10s), "49999");
    EXPECT_EQ(WEXITSTATUS(child->wait()), 0);
    EXPECT_EQ(child->stdout_line_count(), 50000u);
    const auto kept = child->stdout_lines();
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front(), "49984");
    EXPECT_FALSE(child->wait_stdout_line(0, 10ms));  // long dropped
}

TEST(ChildProcess, WriteToAClosedPipeFailsWithoutKillingUs) {
    auto child = start_sh("exec 0<&-; sleep 0.1", ChildOptions{.pipe_stdin = true});
    ASSERT_TRUE(child);
    child->wait_for(5s);
    EXPECT_FALSE(child->write_stdin("q"));
}

TEST(ChildProcess, WaitForTimesOutOnARunningChild) {
    auto child = start_sh("exec sleep 30");
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_for(50ms));
    ASSERT_TRUE(child->signal(SIGTERM));
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

// A child with a parent-death signal other than SIGKILL runs under a guard process: to its
// caller it must look like the program itself.
ChildOptions guarded() { return {.parent_death_signal = SIGINT}; }

TEST(GuardedChild, EndsAsTheProgramEnded) {
    auto exits = start_sh("exit 3", guarded());
    ASSERT_TRUE(exits);
    const int exit_status = exits->wait();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 3) << exit_status;

    auto signalled = start_sh("exec sleep 30", guarded());
    ASSERT_TRUE(signalled);
    EXPECT_FALSE(signalled->wait_for(50ms));
    ASSERT_TRUE(signalled->signal(SIGTERM));  // reaches the program, not only the guard
    const auto status = signalled->wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

TEST(GuardedChild, KillEndsTheProgramToo) {
    // The program holds standard error open; it closes only when the program is gone.
    auto child = start_sh("exec sleep 30", guarded());
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->kill());
    const int status = child->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(child->wait_stderr_closed(5s));
}

TEST(GuardedChild, ProgramStartsWithNoSignalIgnoredAndItsOwnInput) {
    // The guard ignores every signal; the program must not inherit that.
    auto child = start_sh("grep -E '^SigIgn:' /proc/self/status >&2; read line; echo \"$line\"",
                          {.pipe_stdin = true, .keep_stdout_lines = true, .parent_death_signal = SIGINT});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_stdin("hello\n"));
    EXPECT_EQ(child->wait_stdout_line(0, 5s), "hello");
    child->wait();
    ASSERT_TRUE(child->wait_stderr_closed(5s));
    EXPECT_EQ(child->stderr_lines(), std::vector<std::string>{"SigIgn:\t0000000000000000"});
}

TEST(GuardedChild, MissingProgramIsTheSystemError) {
    auto child = ChildProcess::spawn("/nonexistent/program", {}, guarded());
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, MissingProgramIsTheSystemError) {
    auto child = ChildProcess::spawn("/nonexistent/program", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvio
