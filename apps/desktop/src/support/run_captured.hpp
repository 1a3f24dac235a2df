#pragma once
// Running a short external program and collecting what it prints.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace tarvio {

struct CapturedRun {
    int wait_status = 0;  // as waitpid reports it
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;  // killed because the time limit ran out
};

// Starts `program` (an absolute path) with `args` (argv[1..]), no shell, stdin from /dev/null,
// every signal at its default and an empty signal mask. With a timeout the child
// and its process group are killed when the time runs out. The error is the spawn failure's
// OS error text, or the wait's when the child cannot be waited for.
Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> timeout);

}  // namespace tarvio
