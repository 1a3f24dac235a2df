#pragma once
// Running ffmpeg and ffprobe, and turning what they print into messages.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/run_captured.hpp"

namespace tarvio::media {

// Finds the program on PATH and runs it to its end, or until the time limit when one is given
// (it is then killed and the run marked timed out). A program that is missing fails like a
// spawn would: "No such file or directory (os error 2)".
Result<CapturedRun> run_tool(std::string_view program, const std::vector<std::string>& args,
                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

// True when the run exited with status 0.
bool succeeded(const CapturedRun& run);

// "ffmpeg exited with status {}" for a blank error output, else "ffmpeg failed: {}" with its last line.
std::string ffmpeg_failure_message(const CapturedRun& run);

// Lines split at line feeds, a carriage return before a line feed dropped, no empty line after a final feed.
std::vector<std::string> split_lines(std::string_view text);

// A number with exactly three decimals, rounded to the nearest thousandth ("12.346").
std::string three_decimals(double value);

}  // namespace tarvio::media
