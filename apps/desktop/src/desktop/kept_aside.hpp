#pragma once
// Local raid data the page had to keep aside (a stored document it could not read), written as
// a file in the application's data folder so the user can find it and save it.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace tarvio::desktop::kept_aside {

// The file's name: "local-raid-data-kept-aside-" and the local time as "%Y%m%d_%H%M%S", then
// "_2", "_3", ... when that name is taken, and ".json".
std::filesystem::path file_name(std::chrono::system_clock::time_point time, int attempt);

// Writes the text into the folder (made 0700 when missing) under a name that no file has yet,
// atomically and readable by the user alone (0600). Answers the file's path; on failure the
// error names the folder and nothing is left behind.
Result<std::filesystem::path> write(const std::filesystem::path& folder, std::string_view text,
                                    std::chrono::system_clock::time_point time);

}  // namespace tarvio::desktop::kept_aside
