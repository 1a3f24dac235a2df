#pragma once
// Test surroundings for capture tests: the private desktop set as this process's own, the
// environment guard and the fake programs' PATH.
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

#include "common/desktop.hpp"
#include "common/env_guard.hpp"
#include "common/temp_dir.hpp"
#include "support/program_path.hpp"

namespace tarvio::test {

class CaptureDesktop {
public:
    // A screen of the given Xvfb size ("WxHxD"), and a PulseAudio with these options on top of
    // the usual ones.
    explicit CaptureDesktop(std::string screen = "320x240x24", std::vector<std::string> pulse_options = {})
        : screen_(std::move(screen)), pulse_options_(std::move(pulse_options)) {}

    // Starts Xvfb and PulseAudio and points this process at them; false when either fails.
    bool start() {
        auto xvfb = find_program("Xvfb");
        auto pulse = find_program("pulseaudio");
        if (!xvfb || !pulse) return false;
        xvfb_ = std::make_unique<Xvfb>(screen_, *xvfb);
        if (!xvfb_->ok()) return false;
        display_ = xvfb_->display();
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (runtime_dir_.path() / "pulse").c_str(), 1);
        pulse_ = std::make_unique<PulseAudio>(*pulse, runtime_dir_.path(), std::map<std::string, std::string>{},
                                              pulse_options_);
        return pulse_->ok();
    }

    const std::string& display() const { return display_; }
    pid_t pulse_pid() const { return pulse_ ? pulse_->pid() : -1; }

private:
    std::string screen_;
    std::vector<std::string> pulse_options_;
    TempDir runtime_dir_{"tarvio-pulse"};
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<PulseAudio> pulse_;
    std::string display_;
};

// Puts the variables the capture tests change back as they were when it was made.
class EnvironmentGuard : public EnvGuard {
public:
    EnvironmentGuard() {
        for (const char* name : {"PATH", "DISPLAY", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH",
                                 "FAKE_GSR_ARGS", "FAKE_CAPTURE_DIES", "HOME", "XDG_CONFIG_HOME", "PULSE_SERVER"}) {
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
