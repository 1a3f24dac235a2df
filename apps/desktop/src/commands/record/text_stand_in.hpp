/*
 * Inline, stateless helpers that turn bytes, paths, OS error codes, times and wait statuses into
 * text. The validity check and the path text both rest on lossy_utf8, which decodes and checks
 * each sequence; the remaining helpers stand on their own.
 */
#pragma once
// Small text helpers the recorder needs (lossy path text, OS error text, RFC 3339 and local
// time names), private to this module.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/wait.h>

namespace tarvio::record::text {

// Bytes that are not valid UTF-8 become U+FFFD (one per maximal invalid sequence start).
inline std::string lossy_utf8(std::string_view in) {
    // The lead byte gives the sequence's length and the smallest code point allowed at that
    // length, and each further byte adds six bits. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC; that
    // is at least 0x800, so the three bytes are copied as they are.
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t i = 0, n = in.size();
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) len = 1;
        else if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
        // A length of 0 marks a stray continuation byte or a lead of F8 and above. The bound keeps
        // a sequence cut off by the end of the input from being read past it.
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. C0 80, for
        // example, decodes to 0, below the two-byte minimum of 0x80.
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips the bad byte and the continuation bytes after it, so ED A0 80 gives one
            // U+FFFD, and E2 82 41 gives one followed by "A".
            ++i;
            while (i < n && (s[i] & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// Valid input comes through unchanged, even a real U+FFFD. The output is valid UTF-8 whatever came
// in, so invalid input must differ from it.
inline bool is_valid_utf8(std::string_view in) { return lossy_utf8(in) == in; }

// For display only: once bytes have been replaced, the text no longer names the same file.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

inline std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}
inline std::string os_error_text(const std::error_code& ec) {
    // Only these two categories hold errno values; another category's number would pick an
    // unrelated message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, as few as are exact.
inline std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto frac = ns_total % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a borrow: -0.25 s gives secs 0 and
    // frac -250,000,000, which become -1 and 750,000,000, or 23:59:59.750 on the last day of 1969.
    if (frac < 0) frac += 1'000'000'000, secs -= 1;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac != 0) {
        char digits[16];
        // The zero padding lets the text be cut from the right: 5,000,000 ns is "005000000" and
        // shortens to "005".
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
        std::string f = digits;
        if (frac % 1'000'000 == 0) f.resize(3);
        else if (frac % 1'000 == 0) f.resize(6);
        out += "." + f;
    }
    return out + "+00:00";
}

// Local time as %Y%m%d_%H%M%S.
inline std::string local_time_name(std::chrono::system_clock::time_point time) {
    // Uses the process's time zone and whole seconds, so two times within one second give the same
    // name.
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when a core was written.
inline std::string exit_status_text(int wait_status) {
    // Takes the raw status from a wait call, not an exit code: on Linux, 256 means exit code 1 and
    // 9 means killed by signal 9.
    if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        // Gives the name without its "SIG", or null for a signal it has no name for; the number
        // then stands alone.
        const char* abbrev = sigabbrev_np(sig);
        std::string out = "signal: " + std::to_string(sig);
        if (abbrev) out += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(wait_status)) out += " (core dumped)";
        return out;
    }
    return "exit status: unknown";
}

}  // namespace tarvio::record::text
