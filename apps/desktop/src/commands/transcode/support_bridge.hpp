/*
 * Inline helpers that describe OS errors, wait statuses, paths and times as text, and trim Unicode
 * white space from both ends of a string. The UTF-8 check and the path text rely on
 * media::utf8_lossy, and no helper keeps state between calls.
 */
#pragma once
// Text, time and error helpers used by the clip, library, export and transcode code.
// Private stand-ins until the shared support helpers land.
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "commands/transcode/media_tools.hpp"

namespace tarvio::bridge {

// strerror may reuse its buffer on a later call, so the message is formatted into a string of its
// own straight away.
inline std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// Expects the raw wait status: on Linux, 139 is signal 11 with the core flag of 128, giving
// "signal: 11 (SIGSEGV) (core dumped)". A signal without a known abbreviation shows as "SIG?".
inline std::string exit_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        std::string text = fmt::format("signal: {} (SIG{})", sig, abbrev ? abbrev : "?");
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return fmt::format("unknown wait status {}", status);
}

// Replacing anything changes the bytes, so equality means there was nothing to replace.
inline bool is_valid_utf8(std::string_view bytes) { return media::utf8_lossy(bytes) == bytes; }
inline std::string path_text(const std::filesystem::path& path) { return media::utf8_lossy(path.native()); }

inline std::string trim_unicode(std::string_view text) {
    // Tells whether a white-space character starts at the given byte and sets length to its size
    // in bytes. The length has meaning only when the result is true.
    auto is_space = [](std::string_view s, std::size_t at, std::size_t& length) {
        unsigned char c = static_cast<unsigned char>(s[at]);
        length = 1;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
        static constexpr std::string_view spaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                                                      "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        for (std::string_view space : spaces) {
            if (s.substr(at).starts_with(space)) {
                length = space.size();
                return true;
            }
        }
        return false;
    };
    std::size_t length = 0;
    while (!text.empty() && is_space(text, 0, length)) text.remove_prefix(length);
    for (;;) {
        bool trimmed = false;
        // From the end, the start of the last character is unknown, so starts one, two and three
        // bytes back are tried. The match must reach exactly to the end: in "x ab" the start three
        // bytes back finds a space, but its length is 1, so nothing is cut. For a trailing E2 80
        // 83, only the third try matches.
        for (std::size_t size : {1, 2, 3}) {
            if (text.size() >= size && is_space(text, text.size() - size, length) && length == size) {
                text.remove_suffix(size);
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return std::string(text);
}

inline std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
    // Moves a time before 1970 to the second below it, so the fraction counts forward: -1 ns
    // becomes second -1 with 999,999,999 ns.
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the two additions.
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Picks the shortest exact form: 120,000,000 ns gives ".120", 120,000 gives ".000120", 1,500
    // gives ".000001500", and zero adds no fraction at all.
    if (frac % 1'000'000 == 0 && frac) text += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1000 == 0 && frac) text += fmt::format(".{:06}", frac / 1000);
    else if (frac) text += fmt::format(".{:09}", frac);
    return text + "+00:00";
}

inline std::string local_time_name(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    // The result follows the process's time zone, so the same instant gets another name in another
    // zone.
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &tm);
    return buffer;
}

}  // namespace tarvio::bridge
