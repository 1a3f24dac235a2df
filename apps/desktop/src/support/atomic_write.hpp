#pragma once
// Whole-file writes that never leave a half file: a temporary file in the same folder,
// created with its final mode, written, flushed to disk and renamed over the target.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace tarvio {

// The error is the os_error_text of the failing step; the target is then unchanged.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, mode_t mode = 0644);

}  // namespace tarvio
