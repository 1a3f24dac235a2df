#pragma once
// A private profile for tests that build a real Core: config, data and home in a temp folder,
// tokens in the file.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvio::test {

class PrivateProfile {
public:
    PrivateProfile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvio-lib-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root_ / "config");
        std::filesystem::create_directories(root_ / "home");
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("TARVIO_TOKEN_BACKEND", "file", 1);
    }
    ~PrivateProfile() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }

private:
    std::filesystem::path root_;
};

}  // namespace tarvio::test
