#pragma once
// The one way the core starts a program: by absolute path without a shell, with chosen
// descriptors as standard input, output and error and none of ours besides, every signal at
// its default and an empty signal mask; optionally in a process group of its
// own, and optionally signalled when the thread that started it ends (the core included).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace tarvio {

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;   // argv[1..]
    int stdin_fd = -1;               // -1: /dev/null
    int stdout_fd = -1;              // -1: /dev/null
    int stderr_fd = -1;              // -1: /dev/null
    std::vector<int> inherited_fds;  // stay open in the child as descriptors 3, 4, ...
    bool own_process_group = false;
    // Sent to the child when the thread that spawned it ends; 0 for none. The kernel ties it
    // to that thread, so the caller keeps the thread until the child has ended. It also sends
    // it again each time the orphan passes to another of our threads, and a program that handles
    // the signal (ffmpeg: a second SIGINT aborts the file it is finishing) must get it once: any
    // signal but SIGKILL starts the program under a guard process (see below).
    int parent_death_signal = 0;
};

// Whether the program starts under a single-threaded guard that dies with us. The pid answered
// is then the guard's: it leads a process group with the program, so signals go to the group
// (the guard ignores them), and it ends with the program's wait status.
bool starts_under_guard(const SpawnRequest& request);

// The child's pid; the error is the OS error text of what failed, exec included.
Result<pid_t> spawn_process(const SpawnRequest& request);

enum class ChildWait { exited, running, failed };

// Waits for the child to end (at most until the deadline, when one is given) on a process
// descriptor, without reaping it. `error` is set when it failed.
ChildWait wait_for_exit(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline, std::string& error);

// Reaps the child; its wait status, or the waitpid error (ECHILD when reaped elsewhere).
Result<int> reap(pid_t pid);

}  // namespace tarvio
