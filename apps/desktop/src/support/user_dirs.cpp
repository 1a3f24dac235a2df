/*
 * Finds the user's folders from the environment first, then from fallbacks: home_dir turns to the
 * password database, config_dir and data_dir to folders under home. videos_dir goes through
 * user_dir, which needs both the home and config folders, scans user-dirs.dirs line by line and
 * expands the matching value against home. Nothing is cached here, so each call looks again, and
 * nullopt means that no folder was found.
 */
#include "support/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/small_file.hpp"

namespace tarvio {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> password_home() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry's strings did not fit, so the buffer doubles and the lookup runs
    // again. Any other outcome ends the loop, with found still null when there is no entry.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

// A relative or empty value counts as unset, so callers go on to their default under home.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

// One value of user-dirs.dirs: "$HOME/Videos" or "/abs/path", in double quotes.
std::optional<fs::path> user_dir_value(std::string_view value, const fs::path& home) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string inner;
    bool closed = false;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '"') {
            closed = true;
            break;
        }
        // Drops the backslash and keeps the next character, so an escaped quote does not end the
        // value.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        inner += value[i];
    }
    if (!closed) return std::nullopt;
    if (inner.starts_with("$HOME")) {
        std::string_view rest = std::string_view(inner).substr(5);
        if (rest.empty()) return home;
        // Turns away names that merely begin alike, such as "$HOMEWORK/x".
        if (rest.front() != '/') return std::nullopt;
        // The leading slash is cut because appending an absolute path would replace home.
        return home / fs::path(rest.substr(1));
    }
    if (!inner.empty() && inner.front() == '/') return fs::path(inner);
    return std::nullopt;
}

std::optional<fs::path> user_dir(std::string_view key) {
    auto home = home_dir();
    auto config = config_dir();
    if (!home || !config) return std::nullopt;
    auto file = read_small_file(*config / "user-dirs.dirs");
    if (!file || !*file) return std::nullopt;
    std::optional<fs::path> found;
    std::string_view rest(**file);
    while (!rest.empty()) {
        // Clamped to the size, so a last line without a newline is still read whole.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view view = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        if (view.empty() || view.front() == '#') continue;
        auto eq = view.find('=');
        if (eq == std::string_view::npos || view.substr(0, eq) != key) continue;
        // A malformed later value leaves an earlier good one standing.
        if (auto value = user_dir_value(view.substr(eq + 1), *home)) found = value;  // last one wins
    }
    return found;
}

}  // namespace

std::optional<fs::path> home_dir() {
    const char* value = std::getenv("HOME");
    if (value && value[0] != '\0') return fs::path(value);
    return password_home();
}

std::optional<fs::path> config_dir() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> data_dir() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> videos_dir() { return user_dir("XDG_VIDEOS_DIR"); }

std::optional<fs::path> app_config_dir() {
    if (auto dir = config_dir()) return *dir / APP_IDENTIFIER;
    return std::nullopt;
}

}  // namespace tarvio
