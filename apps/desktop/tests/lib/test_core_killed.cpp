// The core killed with SIGKILL in the middle of a capture: its capture child must not outlive
// it, and must leave its segments and a free folder behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/record/folders.hpp"
#include "lib_test_env.hpp"
#include "record/test_recorder_env.hpp"
#include "support/child_process.hpp"
#include "support/run_captured.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pid of a child of `parent` running `name`; none when there is none yet.
std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name) return std::stoi(pid);
    }
    return std::nullopt;
}

// Running, not a zombie waiting for a reaper.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

template <class Check>
bool within(std::chrono::milliseconds limit, Check check) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

TEST(CoreKilled, TheCaptureEndsWithTheCoreAndFreesItsFolder) {
    tarvio::test::EnvironmentGuard environment;
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    tarvio::test::CaptureDesktop desktop;
    if (!tarvio::find_program("Xvfb") || !tarvio::find_program("pulseaudio")) GTEST_SKIP() << "no Xvfb or PulseAudio";
    ASSERT_TRUE(desktop.start());
    tarvio::test::PrivateProfile profile;
    const fs::path root = profile.root() / "videos";
    const fs::path buffer = root / "buffer";

    auto core = tarvio::ChildProcess::spawn(std::string(TARVIO_BINARY_DIR) + "/tarvio-invoke", {},
                                            {.pipe_stdin = true});
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE((*core)->write_stdin(R"(start_recording {"config":{"output_dir":")" + root.string() +
                                     R"(","buffer_mode":true,"video_source_id":"320x240+0+0","framerate":10,)"
                                     R"("audio_sources":["sine"]}})" "\nsleep 120\n"));
    const pid_t core_pid = *(*core)->pid();
    std::optional<pid_t> capture;
    ASSERT_TRUE(within(30s, [&] { return (capture = child_named(core_pid, "ffmpeg")).has_value(); }));
    ASSERT_TRUE(within(30s, [&] {
        std::error_code ec;
        return fs::file_size(buffer / "segment_000.mkv", ec) > 4096 && !ec;
    }));
    EXPECT_TRUE(tarvio::record::capture_holds(buffer));

    ASSERT_TRUE((*core)->kill());
    (*core)->wait();
    EXPECT_TRUE(within(15s, [&] { return !alive(*capture); })) << "the capture outlived the core";
    EXPECT_TRUE(within(5s, [&] { return !tarvio::record::capture_holds(buffer); }));
    // What it wrote is there to read.
    auto ffprobe = tarvio::find_program("ffprobe");
    ASSERT_TRUE(ffprobe);
    int segments = 0;
    for (const auto& entry : fs::directory_iterator(buffer)) {
        if (entry.path().extension() != ".mkv") continue;
        ++segments;
        auto probe = tarvio::run_captured(*ffprobe, {"-v", "error", "-count_packets", "-show_entries",
                                                     "stream=nb_read_packets", "-of", "csv=p=0",
                                                     entry.path().string()},
                                          30s);
        ASSERT_TRUE(probe);
        EXPECT_NE(probe->stdout_text.find_first_of("123456789"), std::string::npos)
            << entry.path() << ": " << probe->stdout_text;
    }
    EXPECT_GE(segments, 1);
}

}  // namespace
