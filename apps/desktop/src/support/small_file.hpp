#pragma once
// Reading the small files the core keeps (settings, tokens, sidecars): only a regular file of
// at most a size limit, opened without blocking, so a FIFO, a device or a huge file in its
// place is unreadable instead of hanging or exhausting the process.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tarvio {

inline constexpr std::size_t SMALL_FILE_LIMIT = 1 << 20;

// The file's bytes; none when nothing is at the path; the error names why it is unreadable.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   std::size_t limit = SMALL_FILE_LIMIT);

// Moves an unreadable file out of the way under "<name>.invalid" (or ".invalid.2", ...),
// a name not taken yet, so a later write never destroys what it held.
Result<void> keep_unreadable_file(const std::filesystem::path& file);

// What keep_aside_if_unreadable moves besides a file it cannot read or that `readable` refuses.
enum class AlsoKeepAside { Nothing, FoldersAndBrokenLinks };

// Before a write over path: moves what is there aside (keep_unreadable_file) unless it is a file
// whose text `readable` accepts. Nothing there, or a path that cannot even be looked at, is left
// for the write to report; so are a folder and a link to nothing unless `also` names them.
Result<void> keep_aside_if_unreadable(const std::filesystem::path& path,
                                      const std::function<bool(std::string_view)>& readable, AlsoKeepAside also);

}  // namespace tarvio
