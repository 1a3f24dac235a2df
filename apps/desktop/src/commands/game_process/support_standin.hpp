#pragma once
// Private stand-in for the shared text helpers until they land in support/.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvio::game {

bool is_valid_utf8(std::string_view text);
std::string trim_unicode(std::string_view text);
std::string lower_unicode(std::string_view text);
std::string path_text(const std::filesystem::path& path);

}  // namespace tarvio::game
