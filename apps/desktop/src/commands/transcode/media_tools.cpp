/*
 * Runs external media programs and turns what they print into text the callers can use. run_tool
 * reports a program it cannot find as an error, while a captured run still has to pass
 * succeeded(). For a run that failed, ffmpeg_failure_message() builds the message from stderr by
 * way of utf8_lossy and split_lines.
 */
#include "commands/transcode/media_tools.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <fmt/format.h>

#include "support/program_path.hpp"
#include "commands/transcode/support_bridge.hpp"

namespace tarvio::media {
using namespace tarvio::bridge;

Result<CapturedRun> run_tool(std::string_view program, const std::vector<std::string>& args) {
    auto path = find_program(program);
    // A missing program gets the same wording as a missing file, "No such file or directory (os
    // error 2)" on Linux.
    if (!path) return fail(os_error_text(ENOENT));
    return run_captured(*path, args, std::nullopt);
}

bool succeeded(const CapturedRun& run) {
    // The exit code has meaning only after a normal exit, so WIFEXITED is tested first; a run
    // killed by a signal fails there.
    return !run.timed_out && WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0;
}

namespace {
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}
}  // namespace

std::string ffmpeg_failure_message(const CapturedRun& run) {
    std::string text = utf8_lossy(run.stderr_text);
    // A run that printed nothing, such as one killed early, can only be described by its wait
    // status.
    if (is_blank(text)) return "ffmpeg exited with status " + exit_status_text(run.wait_status);
    std::vector<std::string> lines = split_lines(text);
    return "ffmpeg failed: " + (lines.empty() ? std::string() : lines.back());
}

// A final newline adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives "a",
// "" and "b". A carriage return is dropped only in front of a newline.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The range for the second byte is narrowed for four leads, so no code point has to be
        // computed: E0 and F0 would otherwise allow overlong forms, ED surrogates, and F4 values
        // past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // Continuation bytes, C0, C1 and F5 upward cannot start a sequence, so each is replaced by
        // itself.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // A maximal valid prefix of a sequence is replaced by one U+FFFD, as WHATWG decoders do.
        std::size_t taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            unsigned char next = byte(i + taken);
            unsigned char lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++taken;
        }
        if (taken == length) out.append(bytes.substr(i, length));
        else out += replacement;
        // Only the bytes that matched are consumed, at least one, so the byte that broke the
        // sequence is examined afresh. E2 82 41 gives one U+FFFD and "A"; ED A0 80 gives three.
        i += taken;
    }
    return out;
}

std::string three_decimals(double value) {
    std::string text = fmt::format("{:.3f}", value);
    // Small negatives round to a signed zero: -0.0004 formats as "-0.000" and is returned as
    // "0.000".
    if (text == "-0.000") text = "0.000";
    return text;
}

}  // namespace tarvio::media
