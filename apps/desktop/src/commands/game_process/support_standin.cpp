#include "commands/game_process/text_standin.hpp"

#include <cstdint>
#include <optional>

namespace tarvio::game {
namespace {

// Decodes one code point at `pos`, advancing it; nullopt on a bad sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b >> 6) != 2) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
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
        if (!cp) pos = start + 1;
        if (!cp || !is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            end = pos;
        }
    }
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, end - first));
}

std::string lower_unicode(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace tarvio::game
