/*
 * Pins the exact texts made from system error numbers and from wait statuses. Most statuses come
 * from forked children that are reaped at once, the others are put together from signal numbers
 * and the core-dump flag. The expected words and numbers are those of Linux.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <system_error>

#include "support/exit_status.hpp"
#include "support/os_error.hpp"

namespace {

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(tarvio::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(tarvio::os_error_text(EACCES), "Permission denied (os error 13)");
    // An error_code gives the same form from the system and the generic category.
    EXPECT_EQ(tarvio::os_error_text(std::error_code(ENOTDIR, std::system_category())), "Not a directory (os error 20)");
    EXPECT_EQ(tarvio::os_error_text(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
}

// Real children, so the status words are the kernel's own.
int status_of_child(void (*body)()) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // A body that returns still ends in _exit, so the child never runs on into the remaining
        // tests.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(ExitStatusText, ExitCodesAndSignals) {
    EXPECT_EQ(tarvio::exit_status_text(status_of_child([] { ::_exit(0); })), "exit status: 0");
    EXPECT_EQ(tarvio::exit_status_text(status_of_child([] { ::_exit(1); })), "exit status: 1");
    EXPECT_EQ(tarvio::exit_status_text(status_of_child([] { ::_exit(255); })), "exit status: 255");
    EXPECT_EQ(tarvio::exit_status_text(status_of_child([] { ::raise(SIGKILL); })), "signal: 9 (SIGKILL)");
    EXPECT_EQ(tarvio::exit_status_text(status_of_child([] { ::raise(SIGTERM); })), "signal: 15 (SIGTERM)");
}

TEST(ExitStatusText, CoreDumpsAndUnnamedSignals) {
    // Built status words: signal 11 with the core-dump flag, and a real-time signal.
    EXPECT_EQ(tarvio::exit_status_text(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_EQ(tarvio::exit_status_text(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
    // SIGRTMIN is known only at run time in glibc, so the expected text is computed; no name
    // follows the number.
    EXPECT_EQ(tarvio::exit_status_text(SIGRTMIN + 1), "signal: " + std::to_string(SIGRTMIN + 1));
}

}  // namespace
