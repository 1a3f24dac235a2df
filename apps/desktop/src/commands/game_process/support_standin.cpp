/*
 * Holds stateless helpers for text, system error messages, user folders and whole-file writes.
 * Validation and trimming share one strict UTF-8 decoder. The folder lookups try an XDG variable
 * first and HOME next, accepting only absolute values. A file write fills a temporary file, forces
 * it to disk and renames it over the target, so a failure before the rename leaves the target
 * untouched.
 */
#include "commands/game_process/support_standin.hpp"

#include <cstdint>
#include <optional>

namespace tarvio::game {
namespace {

// Decodes one code point at `pos`, advancing it; nullopt on a bad sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads without a bounds check, so callers must pass a position below the size.
    unsigned char b0 = byte(pos);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte such as 0x80 fits no pattern and gives 0.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) return std::nullopt;
    // The mask keeps the payload bits of the first byte, and each further byte adds six. For 0xC3
    // 0xA9 that is 0x03, then 0xC0 | 0x29, which is 0xE9.
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b >> 6) != 2) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects values written in more bytes than needed, surrogates and anything past the Unicode
    // range. 0xC0 0xAF decodes to 0x2F, below the two-byte minimum of 0x80.
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // The position moves only on success; after a failure the caller decides where to go on.
    pos += len;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode(text, pos)) return false;
    }
    return true;
}

std::string trim_unicode(std::string_view text) {
    std::size_t pos = 0, first = std::string_view::npos, end = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        std::optional<char32_t> cp = decode(text, pos);
        // A bad byte counts as one non-space character, so it is kept in the result and the loop
        // still moves forward.
        if (!cp) pos = start + 1;
        if (!cp || !is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            // The end follows the last non-space seen, so inner spaces survive: "  a b " gives
            // first 2 and end 5, which is "a b".
            end = pos;
        }
    }
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, end - first));
}

std::string lower_unicode(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters are 0x80 or higher and pass through unchanged, so the
        // length stays the same.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace tarvio::game

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvio::game {

std::string os_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Only numbers in these categories are errno values here; other categories number their errors
    // differently and supply their own text.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    // A relative value counts as unset, so the lookup moves on to its next choice.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> app_config_dir() {
    std::optional<std::filesystem::path> base = absolute_env("XDG_CONFIG_HOME");
    if (!base) {
        if (auto home = home_dir()) base = *home / ".config";
    }
    if (!base) return std::nullopt;
    return *base / "com.kovena.tarvio";
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, mode_t mode) {
    std::filesystem::path temp = target;
    // The temporary file sits beside the target because rename works only within one file system.
    // The process id keeps two running instances from sharing a name.
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error_text(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        // A single write may take only part of the content, so done marks where the next one
        // starts.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(os_error_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the target's name from pointing at content that has not
    // reached the disk.
    bool synced = ::fsync(fd) == 0;
    int sync_err = errno;
    // close stands first in the condition so that it also runs after a failed sync; sync_err keeps
    // the earlier error from being lost.
    if (::close(fd) != 0 || !synced) {
        int err = synced ? errno : sync_err;
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

}  // namespace tarvio::game
