#pragma once
// Window tests: a private Xvfb (and openbox where a window manager matters), the real executable
// with a temporary profile, and the page driven through TARVIO_TEST_SCRIPT_FILE.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child.hpp"
#include "common/desktop.hpp"
#include "common/page_script.hpp"
#include "common/temp_dir.hpp"
#include "support/json.hpp"

extern char** environ;

namespace window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path binary(const char* name) { return fs::path(TARVIO_BINARY_DIR) / name; }

// The test's own child programs (see common/child.hpp).
using Child = tarvio::test::Child;
using tarvio::test::page_script;

// A private X server on a free display, chosen by Xvfb itself.
class Display {
public:
    explicit Display(bool window_manager = false) {
        if (ok() && window_manager) {
            wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox"}, env(), false);
            tarvio::test::eventually([this] { return has_window_manager(); }, 5s);
        }
    }
    bool ok() const { return xvfb_.ok(); }
    const std::string& name() const { return xvfb_.display(); }
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> env{{"DISPLAY", name()}};
        if (bus_.ok()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        return env;
    }

    // True once a window whose name matches the pattern is mapped and visible.
    bool shows_window(const std::string& name = "^Tarvio$") const {
        return run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", name}).find_first_of("0123456789") !=
               std::string::npos;
    }
    // Waits until shows_window() holds; false when it never did within the limit.
    bool wait_for_window(const std::string& name = "^Tarvio$", std::chrono::milliseconds limit = 30s) const {
        return tarvio::test::eventually([&] { return shows_window(name); }, limit);
    }

    bool has_window_manager() const {
        return run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    }

    // Runs a short X tool on this display and returns its stdout.
    std::string run(const std::vector<std::string>& argv) const {
        Child child(argv, env());
        child.wait_exit(20s);
        return child.out();
    }

private:
    tarvio::test::Xvfb xvfb_;
    tarvio::test::SessionBus bus_;  // so nothing the application starts on the bus outlives the test
    std::unique_ptr<Child> wm_;
};

// A fresh profile: configuration, data and home folders of one test.
class Profile {
public:
    Profile() {
        for (const char* d : {"config", "data", "home", "cache"}) fs::create_directories(root_ / d);
    }
    const fs::path& root() const { return root_; }

    // The default recordings folder of this profile (its videos folder's "tarvio"), made.
    fs::path recordings_root() const {
        const fs::path videos = root_ / "videos";
        fs::create_directories(videos / "tarvio");
        std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
        return videos / "tarvio";
    }

    std::map<std::string, std::string> env(const Display& display) const {
        auto env = display.env();
        env["XDG_CONFIG_HOME"] = (root_ / "config").string();
        env["XDG_DATA_HOME"] = (root_ / "data").string();
        env["XDG_CACHE_HOME"] = (root_ / "cache").string();
        env["HOME"] = (root_ / "home").string();
        env["TARVIO_TOKEN_BACKEND"] = "file";
        env["NO_AT_BRIDGE"] = "1";
        return env;
    }

    fs::path write_script(const std::string& name, const std::string& body) const {
        fs::path path = root_ / name;
        std::ofstream(path) << body;
        return path;
    }

private:
    tarvio::test::TempDir dir_{"tarvio-window"};
    const fs::path& root_ = dir_.path();
};

// The fixture executable linked into the profile, with no web extension beside it: raw answers
// then take the host's loopback server, as where the extension is not installed.
inline fs::path executable_without_web_extension(const Profile& profile) {
    const fs::path linked = profile.root() / "bin" / "tarvio-fixture-window";
    fs::create_directories(linked.parent_path());
    std::error_code ec;
    fs::create_hard_link(binary("tarvio-fixture-window"), linked, ec);
    if (ec) fs::copy_file(binary("tarvio-fixture-window"), linked, fs::copy_options::overwrite_existing);
    return linked;
}

// Runs the app with a page script and returns its result line (the app closes itself after it).
inline std::optional<tarvio::Json> run_page_script(const Display& display, const Profile& profile,
                                                   const std::string& script, const char* exe = "tarvio-fixture-window",
                                                   std::string* stderr_text = nullptr) {
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("script.js", script).string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary(exe).string()}, env);
    auto result = app.wait_result(60s);
    app.wait_exit(20s);
    if (stderr_text) *stderr_text = app.err();
    return result;
}

}  // namespace window_test
