#pragma once
// A private profile for tests that build a real Core: config, data and home in a temp folder,
// tokens in the file.
#include <filesystem>

#include "common/env_guard.hpp"
#include "common/temp_dir.hpp"

namespace tarvio::test {

class PrivateProfile {
public:
    PrivateProfile() {
        std::filesystem::create_directories(root() / "config");
        std::filesystem::create_directories(root() / "home");
        env_.set("XDG_CONFIG_HOME", (root() / "config").string());
        env_.set("XDG_DATA_HOME", (root() / "data").string());
        env_.set("HOME", (root() / "home").string());
        env_.set("TARVIO_TOKEN_BACKEND", "file");
    }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path config() const { return root() / "config"; }

private:
    TempDir dir_{"tarvio-lib"};
    EnvGuard env_;
};

}  // namespace tarvio::test
