/*
 * Turns a raw wait status into message text. The wait macros pick the branch (exited, killed,
 * stopped or continued), and signal numbers get their name from one switch. A status that fits no
 * branch is still printed as a number.
 */
#include "support/exit_status.hpp"

#include <sys/wait.h>

#include <csignal>

#include <fmt/format.h>

namespace tarvio {

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGKILL: return "SIGKILL";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGSTKFLT: return "SIGSTKFLT";
        case SIGCHLD: return "SIGCHLD";
        case SIGCONT: return "SIGCONT";
        case SIGSTOP: return "SIGSTOP";
        case SIGTSTP: return "SIGTSTP";
        case SIGTTIN: return "SIGTTIN";
        case SIGTTOU: return "SIGTTOU";
        case SIGURG: return "SIGURG";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGWINCH: return "SIGWINCH";
        // SIGPOLL has the same number on Linux, so a case for it as well would be a duplicate
        // label.
        case SIGIO: return "SIGIO";
        case SIGPWR: return "SIGPWR";
        case SIGSYS: return "SIGSYS";
        // Real-time signals land here, their numbers not being compile-time constants.
        default: return {};
    }
}

namespace {

// A number without a name is shown bare: 9 gives "9 (SIGKILL)", 40 gives "40".
std::string signal_text(int signal_number) {
    std::string name = signal_name(signal_number);
    if (name.empty()) return fmt::format("{}", signal_number);
    return fmt::format("{} ({})", signal_number, name);
}

}  // namespace

std::string exit_status_text(int wait_status) {
    // On Linux the exit code sits in the second byte: status 256 gives "exit status: 1".
    if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        std::string text = "signal: " + signal_text(WTERMSIG(wait_status));
        // Meaningful only once WIFSIGNALED holds; on Linux status 139 is 128 (core flag) + 11,
        // "signal: 11 (SIGSEGV) (core dumped)".
        if (WCOREDUMP(wait_status)) text += " (core dumped)";
        return text;
    }
    if (WIFSTOPPED(wait_status)) return "stopped (not terminated) by signal: " + signal_text(WSTOPSIG(wait_status));
    if (WIFCONTINUED(wait_status)) return "continued (WIFCONTINUED)";
    return fmt::format("unrecognised wait status: {} {:#x}", wait_status, wait_status);
}

}  // namespace tarvio
