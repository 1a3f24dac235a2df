#pragma once
// Test surroundings for capture tests: a private Xvfb screen and a PulseAudio daemon with a
// sine source, both started for this test process and ended with it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/env_guard.hpp"
#include "common/temp_dir.hpp"
#include "support/child_process.hpp"
#include "support/program_path.hpp"

namespace tarvio::test {

class CaptureDesktop {
public:
    // Starts Xvfb (display chosen by the server) and PulseAudio; false when either fails.
    bool start() {
        auto xvfb = find_program("Xvfb");
        auto pulse = find_program("pulseaudio");
        if (!xvfb || !pulse) return false;
        auto x = ChildProcess::spawn(*xvfb, {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"},
                                     ChildOptions{.keep_stdout_lines = true});
        if (!x) return false;
        xvfb_ = *x;
        auto display = xvfb_->wait_stdout_line(0, std::chrono::seconds(10));
        if (!display) return false;
        display_ = ":" + *display;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("XDG_SESSION_TYPE", "x11", 1);

        runtime_dir_ = fresh_temp_dir("tarvio-pulse");
        ::chmod(runtime_dir_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (runtime_dir_ / "pulse").c_str(), 1);
        auto p = ChildProcess::spawn(*pulse, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                              "--load=module-native-protocol-unix",
                                              "--load=module-null-sink sink_name=spk",
                                              "--load=module-sine-source source_name=sine"});
        if (!p) return false;
        pulse_ = *p;
        const auto socket = runtime_dir_ / "pulse" / "native";
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(socket)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    ~CaptureDesktop() {
        for (auto* child : {&pulse_, &xvfb_}) {
            if (*child) {
                (void)(*child)->kill();
                (*child)->wait();
            }
        }
        std::error_code ec;
        if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
    }

    const std::string& display() const { return display_; }

private:
    std::shared_ptr<ChildProcess> xvfb_;
    std::shared_ptr<ChildProcess> pulse_;
    std::string display_;
    std::filesystem::path runtime_dir_;
};

// Puts the variables the capture tests change back as they were when it was made.
class EnvironmentGuard : public EnvGuard {
public:
    EnvironmentGuard() {
        for (const char* name : {"PATH", "DISPLAY", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH",
                                 "FAKE_GSR_ARGS", "HOME", "XDG_CONFIG_HOME"}) {
            keep(name);
        }
    }
};

// PATH with a fixture folder first, for the fake programs.
inline void put_fake_first_on_path(const std::string& fixture) {
    std::string dir = std::string(TARVIO_SOURCE_DIR) + "/tests/record/fixtures/recorder/" + fixture;
    std::string path = dir + ":/usr/local/bin:/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
}

}  // namespace tarvio::test
