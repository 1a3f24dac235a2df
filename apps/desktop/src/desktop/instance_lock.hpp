#pragma once
// One running instance per data folder. The desktop's own way is the application's unique name
// on the session bus (a second start asks the first to show its window, then ends); a lock on a
// file in the data folder guards the same folder where there is no bus, or another one.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::desktop::instance {

inline constexpr const char* LOCK_FILE_NAME = "instance.lock";

// The name on the session bus for a data folder. The user's standard data folder gets the
// identifier itself, the name the desktop knows the application by. Any other folder (an
// XDG_DATA_HOME or HOME of its own, as tests and second profiles use) gets the identifier plus
// ".data_" and 12 hex digits of the SHA-256 of the folder's real path, so starts over other
// data stay independent even on one bus. Folders are compared by their real paths.
std::string bus_name(std::string_view identifier, const std::filesystem::path& data_folder,
                     const std::filesystem::path& default_data_folder);

// <user data folder>/<identifier>: where the web view keeps the page's storage.
std::filesystem::path data_folder(std::string_view identifier);
// The same folder for this user's home from the password database with no XDG_DATA_HOME.
std::filesystem::path default_data_folder(std::string_view identifier);

// Takes an exclusive lock on LOCK_FILE_NAME in the folder (made 0700 when missing) and writes
// this process's id into it. The descriptor is close-on-exec, so the lock ends with the process
// or at an in-place restart, whose new image takes it again (a lock that still names this
// process is waited for a moment: a child forked just before the exec may still hold it).
// The error is the message for the user.
Result<UniqueFd> lock_data_folder(const std::filesystem::path& folder);

}  // namespace tarvio::desktop::instance
