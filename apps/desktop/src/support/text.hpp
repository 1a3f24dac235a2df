#pragma once
// Text helpers that do not depend on the locale: UTF-8 checks and lossy conversion, Unicode
// white-space trimming and Unicode lower-casing.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvio {

bool is_valid_utf8(std::string_view bytes);

// Invalid UTF-8 becomes U+FFFD: one replacement per maximal ill-formed subpart.
std::string lossy_utf8(std::string_view bytes);

// The path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Removes Unicode White_Space code points at both ends.
std::string trim_unicode(std::string_view text);

// Full Unicode lower-casing in ICU's root locale (U+0130 becomes "i\u0307", a word-final
// capital sigma becomes final sigma); invalid UTF-8 is kept byte for byte.
std::string lower_unicode(std::string_view text);

// ASCII-only lower-casing, for comparisons that ignore ASCII letter case.
std::string lower_ascii(std::string_view text);
// Equal once ASCII letters are lower-cased; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tarvio
