/*
 * Declares stateless helpers for text, system errors, user folders and file writing, where a
 * folder lookup gives none if the environment names no absolute path.
 */
#pragma once
// Private stand-ins for shared support helpers until they land in support/.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

#include "support/result.hpp"

namespace tarvio::game {

bool is_valid_utf8(std::string_view text);
std::string trim_unicode(std::string_view text);
std::string lower_unicode(std::string_view text);
std::string path_text(const std::filesystem::path& path);

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& error);

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> app_config_dir();

// The mode is applied when the temporary file is created and is narrowed by the umask; an existing
// target's permissions are not carried over.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                   mode_t mode = 0644);

}  // namespace tarvio::game
