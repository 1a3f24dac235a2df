/*
 * Turns a program name into a path by testing candidates in PATH order and returning the first
 * that passes. find_program only fetches the variable, with an unset one treated as empty; the
 * rules are in find_program_in.
 */
#include "support/program_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarvio {
namespace {

// stat follows links, so a link to a program counts. The mode bits say that somebody may execute
// it, access that this process may.
bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_value) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path direct{std::string(name)};
        if (direct.is_absolute() && is_executable_file(direct)) return direct;
        return std::nullopt;
    }
    std::size_t start = 0;
    // With "/usr/bin::/bin" (size 14) start goes 0, 9, 10, then 15, which ends the loop; the entry
    // at 9 is empty.
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        std::filesystem::path dir{std::string(path_value.substr(start, end - start))};
        if (!dir.empty() && dir.is_absolute()) {
            auto candidate = dir / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path_value = std::getenv("PATH");
    return find_program_in(name, path_value ? path_value : "");
}

}  // namespace tarvio
