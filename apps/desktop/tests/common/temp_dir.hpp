#pragma once
// Temporary folders for tests: a fresh one that the caller removes, and one removed with its
// owner (permissions given back first, so a test that locked its root does not leave it behind).
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvio::test {

// A new, empty folder with a unique name under the system temp folder.
inline std::filesystem::path fresh_temp_dir(std::string_view stem = "tarvio-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return pattern;
}

class TempDir {
public:
    explicit TempDir(std::string_view stem = "tarvio-test") : path_(fresh_temp_dir(stem)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tarvio::test
