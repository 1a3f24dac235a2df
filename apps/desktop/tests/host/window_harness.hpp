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

#include "common/desktop.hpp"
#include "common/temp_dir.hpp"
#include "support/json.hpp"

extern char** environ;

namespace window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path binary(const char* name) { return fs::path(TARVIO_BINARY_DIR) / name; }

// A child with its stdout and stderr read through pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
          bool capture = true) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (auto& [k, v] : env_overrides) env[k] = v;
        std::vector<std::string> env_text;
        for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (capture) {
            (void)!pipe2(out, O_CLOEXEC);
            (void)!pipe2(err, O_CLOEXEC);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // As from a desktop launcher: every signal at its default, none blocked, even when the
        // tests run in a shell's background job (which ignores SIGINT and SIGQUIT).
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (capture) {
            ::close(out[1]);
            ::close(err[1]);
            out_fd_ = out[0];
            err_fd_ = err[0];
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for a stdout line that starts with the prefix; the rest of the line, or none at the deadline.
    std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t nl;
            while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
                std::string line = out_.substr(scanned_, nl - scanned_);
                scanned_ = nl + 1;
                if (line.starts_with(prefix)) return line.substr(prefix.size());
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (!pump(static_cast<int>(std::min<long long>(left.count(), 200)))) {
                if (exited()) {
                    pump(0);
                    if (out_.find('\n', scanned_) == std::string::npos) return std::nullopt;
                }
            }
        }
    }

    std::optional<tarvio::Json> wait_result(std::chrono::milliseconds timeout = 60s) {
        auto line = wait_line("TEST-RESULT ", timeout);
        if (!line) return std::nullopt;
        tarvio::Json parsed = tarvio::Json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }

    // Exit status (waits), reading the rest of the output.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pump(100);
        }
        while (pump(50)) {
        }
        return status_;
    }

    bool exited() {
        if (status_) return true;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    void terminate() {
        if (pid_ > 0 && !exited()) ::kill(-pid_, SIGTERM);
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    // Reads what is there; false when nothing came within the wait.
    bool pump(int wait_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) {
            // Nothing to read: wait for the exit instead (wait_exit() and wait_line() call again).
            tarvio::test::eventually([this] { return exited(); }, std::chrono::milliseconds(wait_ms));
            return false;
        }
        if (::poll(fds, 2, wait_ms) <= 0) return false;
        bool got = false;
        char buffer[8192];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
                got = true;
            } else {
                ::close(fds[i].fd);
                (i == 0 ? out_fd_ : err_fd_) = -1;
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    size_t scanned_ = 0;
    std::optional<int> status_;
};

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
