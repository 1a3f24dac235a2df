#include "support/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvio {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t code_point;
    std::size_t length;  // 0 when the bytes at this position are ill-formed
};

// Length of the maximal ill-formed subpart at `bytes` (at least 1), or a decoded code point.
Decoded decode_at(std::string_view bytes, std::size_t pos, std::size_t& bad_length) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    unsigned char lead = s[pos];
    bad_length = 1;
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k >= n) return {0, 0};
        unsigned char c = s[pos + k];
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return {0, 0};
        cp = (cp << 6) | (c & 0x3F);
        bad_length = k + 1;
    }
    return {cp, length};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// One code point of the text, or an ill-formed byte run kept as it is.
struct Piece {
    std::optional<char32_t> code_point;
    std::string_view bytes;
};

std::vector<Piece> split_pieces(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t bad = 1;
        Decoded d = decode_at(text, pos, bad);
        if (d.length > 0) {
            pieces.push_back({d.code_point, text.substr(pos, d.length)});
            pos += d.length;
        } else {
            pieces.push_back({std::nullopt, text.substr(pos, bad)});
            pos += bad;
        }
    }
    return pieces;
}

// ICU's root-locale case map, opened once and kept for the life of the process (never closed,
// so no thread can meet it closed at exit); none when ICU cannot open it. Lower-casing takes
// the map as const and is safe on one map from many threads: only titlecasing, whose break
// iterator has state, needs a map of its own (ucasemap.h).
const UCaseMap* root_case_map() {
    static const UCaseMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) {
            ucasemap_close(opened);
            return static_cast<UCaseMap*>(nullptr);
        }
        return opened;
    }();
    return map;
}

// Full lower-casing of valid UTF-8 in the root locale (ICU): no language's special rules.
// Kept as it is when ICU fails.
void append_lower(std::string& out, std::string_view valid) {
    if (valid.empty()) return;
    const UCaseMap* map = root_case_map();
    const std::size_t start = out.size();
    const std::size_t capacity = valid.size() * 3 + 4;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (map) {
        out.resize(start + capacity);
        length = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(capacity), valid.data(),
                                      static_cast<int32_t>(valid.size()), &status);
    }
    if (!map || U_FAILURE(status)) {
        out.resize(start);
        out.append(valid);
        return;
    }
    out.resize(start + static_cast<std::size_t>(length));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 1;
        Decoded d = decode_at(bytes, pos, bad);
        if (d.length == 0) return false;
        pos += d.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 1;
        Decoded d = decode_at(bytes, pos, bad);
        if (d.length > 0) {
            out.append(bytes.substr(pos, d.length));
            pos += d.length;
        } else {
            append_utf8(out, REPLACEMENT);
            pos += bad;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string trim_unicode(std::string_view text) {
    std::vector<Piece> pieces = split_pieces(text);
    auto is_space = [](const Piece& p) { return p.code_point && is_white_space(*p.code_point); };
    std::size_t first = 0, last = pieces.size();
    while (first < last && is_space(pieces[first])) ++first;
    while (last > first && is_space(pieces[last - 1])) --last;
    if (first == last) return {};
    const char* begin = pieces[first].bytes.data();
    const char* end = pieces[last - 1].bytes.data() + pieces[last - 1].bytes.size();
    return std::string(begin, end);
}

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each run of valid text is lowered whole (a final sigma depends on its neighbours); the
    // ill-formed bytes between runs are kept as they are. Valid text is one run.
    std::size_t run_start = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t bad = 1;
        Decoded d = decode_at(text, pos, bad);
        if (d.length > 0) {
            pos += d.length;
            continue;
        }
        append_lower(out, text.substr(run_start, pos - run_start));
        out.append(text.substr(pos, bad));
        pos += bad;
        run_start = pos;
    }
    append_lower(out, text.substr(run_start));
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace tarvio
