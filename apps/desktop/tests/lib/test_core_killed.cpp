// The core killed with SIGKILL in the middle of a capture: its capture child must not outlive
// it, and must finish the segment it was writing and leave a free folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/record/folders.hpp"
#include "common/eventually.hpp"
#include "lib_test_env.hpp"
#include "record/test_recorder_env.hpp"
#include "support/child_process.hpp"
#include "support/run_captured.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvio::test::eventually;

// The parent pid and name of each process.
struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    std::string name;
};

std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> found;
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
        found.push_back({std::stoi(pid), ppid, text.substr(open + 1, close - open - 1)});
    }
    return found;
}

// A process named `name` that descends from `ancestor`; none when there is none yet.
std::optional<pid_t> descendant_named(pid_t ancestor, const std::string& name) {
    const auto all = processes();
    auto parent_of = [&](pid_t pid) -> std::optional<pid_t> {
        for (const auto& process : all)
            if (process.pid == pid) return process.parent;
        return std::nullopt;
    };
    for (const auto& process : all) {
        if (process.name != name) continue;
        for (auto up = parent_of(process.pid); up && *up > 1; up = parent_of(*up))
            if (*up == ancestor) return process.pid;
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

TEST(CoreKilled, TheCaptureEndsWithTheCoreAndFreesItsFolder) {
    tarvio::test::EnvironmentGuard environment;
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    tarvio::test::CaptureDesktop desktop;
    if (!tarvio::find_program("Xvfb") || !tarvio::find_program("pulseaudio")) GTEST_SKIP() << "no Xvfb or PulseAudio";
    ASSERT_TRUE(desktop.start());
    tarvio::test::PrivateProfile profile;
    const fs::path root = profile.root() / "videos";
    const fs::path buffer = root / "buffer";

    // Orphans come to this process, so it can see how the capture ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct ReaperReset {
        ~ReaperReset() {
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    } reaper_reset;

    auto core = tarvio::ChildProcess::spawn(std::string(TARVIO_BINARY_DIR) + "/tarvio-invoke", {},
                                            {.pipe_stdin = true});
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE((*core)->write_stdin(R"(start_recording {"config":{"output_dir":")" + root.string() +
                                     R"(","buffer_mode":true,"video_source_id":"320x240+0+0","framerate":10,)"
                                     R"("audio_sources":["sine"]}})"
                                     "\nsleep 120\n"));
    const pid_t core_pid = *(*core)->pid();
    std::optional<pid_t> capture;
    ASSERT_TRUE(eventually([&] { return (capture = descendant_named(core_pid, "ffmpeg")).has_value(); }, 30s));
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            return fs::file_size(buffer / "segment_000.mkv", ec) > 4096 && !ec;
        },
        30s));
    EXPECT_TRUE(tarvio::record::capture_holds(buffer));

    ASSERT_TRUE((*core)->kill());
    (*core)->wait();
    ASSERT_TRUE(eventually([&] { return !alive(*capture); }, 15s)) << "the capture outlived the core";
    // ffmpeg ends with 255 when a signal asked it to finish; its own end, not a kill.
    int status = 0;
    ASSERT_EQ(::waitpid(*capture, &status, 0), *capture);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "wait status " << status;
    EXPECT_TRUE(eventually([&] { return !tarvio::record::capture_holds(buffer); }, 5s));
    // Every segment is whole: its length is written at its end, and it reads without errors.
    auto ffprobe = tarvio::find_program("ffprobe");
    ASSERT_TRUE(ffprobe);
    int segments = 0;
    for (const auto& entry : fs::directory_iterator(buffer)) {
        if (entry.path().extension() != ".mkv") continue;
        ++segments;
        auto probe = tarvio::run_captured(
            *ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", entry.path().string()},
            30s);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->stderr_text, "") << entry.path();
        const double seconds = std::strtod(probe->stdout_text.c_str(), nullptr);
        EXPECT_GT(seconds, 1.0) << entry.path() << ": " << probe->stdout_text;
    }
    EXPECT_GE(segments, 1);
}

}  // namespace
