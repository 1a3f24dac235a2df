/*
 * Runs small real programs and checks what comes back: both output streams, the raw wait status
 * and the timeout flag, or an error text when the program could not be started or waited for. A
 * timeout still counts as a run with a value, so tests look at timed_out and the status
 * separately. Tests that change a signal's handling put the old one back before asserting, since
 * it belongs to the whole process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "support/run_captured.hpp"

using namespace std::chrono_literals;

namespace {

const std::filesystem::path kShell = "/bin/sh";

TEST(RunCaptured, CollectsBothStreamsAndExitStatus) {
    auto run = tarvio::run_captured(kShell, {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}, 5000ms);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_text, "out\n");
    EXPECT_EQ(run->stderr_text, "err");
    EXPECT_FALSE(run->timed_out);
    ASSERT_TRUE(WIFEXITED(run->wait_status));
    EXPECT_EQ(WEXITSTATUS(run->wait_status), 3);
}

TEST(RunCaptured, ArgumentsAreNotShellExpanded) {
    // With a shell in between, $HOME and * would be expanded and ; would end the command; echo
    // joins its arguments with single spaces.
    auto run = tarvio::run_captured("/bin/echo", {"$HOME", "a b", ";", "*"}, std::nullopt);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_text, "$HOME a b ; *\n");
}

TEST(RunCaptured, ChildGetsNullStdinAndDefaultSignals) {
    // SIGINT ignored here must not be inherited; stdin must read as empty.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGINT, &ignore, &old);
    // cat ends at once only if stdin is at its end. tr removes the tab after each label, so the
    // hex digits follow the colon directly.
    auto run = tarvio::run_captured(kShell, {"-c", "cat; grep -E '^(SigIgn|SigBlk)' /proc/self/status | tr -d '\\t'"},
                                    5000ms);
    ::sigaction(SIGINT, &old, nullptr);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_NE(run->stdout_text.find("SigBlk:0000000000000000"), std::string::npos) << run->stdout_text;
    // Bit 2 (SIGINT) and 3 (SIGQUIT) clear in the ignored set of grep itself.
    auto pos = run->stdout_text.find("SigIgn:");
    ASSERT_NE(pos, std::string::npos);
    unsigned long long ignored = std::stoull(run->stdout_text.substr(pos + 7, 16), nullptr, 16);
    // Signal n is bit n-1 of the mask: 2, 3 and 13 give 0x2 + 0x4 + 0x1000 = 0x1006.
    EXPECT_EQ(ignored & 0x1006ULL, 0ULL) << run->stdout_text;  // SIGINT, SIGQUIT, SIGPIPE
}

// With SIGCHLD ignored the kernel reaps the child itself and waitpid fails: nothing is known
// of how the program ended, so it is no success.
TEST(RunCaptured, AFailedWaitIsAFailure) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGCHLD, &ignore, &old);
    auto untimed = tarvio::run_captured(kShell, {"-c", "exit 0"}, std::nullopt);
    auto timed = tarvio::run_captured(kShell, {"-c", "exit 0"}, 5000ms);
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_FALSE(untimed.has_value());
    // Error 10 is ECHILD on Linux: no child is left to wait for.
    EXPECT_NE(untimed.error().find("os error 10"), std::string::npos) << untimed.error();
    EXPECT_FALSE(timed.has_value());
}

TEST(RunCaptured, TimeoutKillsHungChildAndItsChildren) {
    auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe. Killing the shell alone would leave the pipe
    // open for up to 30 seconds, which the 10 second bound below would catch.
    auto run = tarvio::run_captured(kShell, {"-c", "echo begun; sleep 30 & sleep 30"}, 300ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->stdout_text, "begun\n");
    ASSERT_TRUE(WIFSIGNALED(run->wait_status));
    EXPECT_EQ(WTERMSIG(run->wait_status), SIGKILL);
    EXPECT_LT(took, 10s);
}

TEST(RunCaptured, TimeoutHoldsWhenTheChildClosesItsOutput) {
    // Both pipes reach their end long before the program does, so the time limit has to cover the
    // wait for exit as well as the reading.
    auto run = tarvio::run_captured(kShell, {"-c", "exec >&- 2>&-; exec sleep 30"}, 300ms);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_TRUE(WIFSIGNALED(run->wait_status));
}

TEST(RunCaptured, SpawnFailureIsTheOsErrorText) {
    auto run = tarvio::run_captured("/nonexistent/program", {}, 1000ms);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

}  // namespace
