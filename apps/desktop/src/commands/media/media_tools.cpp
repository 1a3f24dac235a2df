/*
 * Runs a command-line tool found by name and interprets the outcome. run_tool yields a
 * CapturedRun, succeeded judges its wait status, and ffmpeg_failure_message makes a short message
 * from its error output with the help of split_lines. three_decimals stands apart and only formats
 * numbers.
 */
#include "commands/media/media_tools.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <fmt/format.h>

#include "support/program_path.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::media {

Result<CapturedRun> run_tool(std::string_view program, const std::vector<std::string>& args,
                             std::optional<std::chrono::milliseconds> limit) {
    auto path = find_program(program);
    if (!path) return fail(os_error_text(ENOENT));
    return run_captured(*path, args, limit);
}

bool succeeded(const CapturedRun& run) {
    // WEXITSTATUS has a meaning only after WIFEXITED holds; a run ended by a signal counts as
    // failed.
    return !run.timed_out && WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0;
}

namespace {
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }
}  // namespace

std::string ffmpeg_failure_message(const CapturedRun& run) {
    std::string text = lossy_utf8(run.stderr_text);
    if (is_blank(text)) return "ffmpeg exited with status " + exit_status_text(run.wait_status);
    std::vector<std::string> lines = split_lines(text);
    return "ffmpeg failed: " + (lines.empty() ? std::string() : lines.back());
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // "a\r\nb\r" gives "a" and "b\r": the last return has no line feed after it, so it stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string three_decimals(double value) {
    std::string text = fmt::format("{:.3f}", value);
    // -0.0004 rounds to "-0.000"; the sign is dropped.
    if (text == "-0.000") text = "0.000";
    return text;
}

}  // namespace tarvio::media
