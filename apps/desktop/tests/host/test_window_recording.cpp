// Ending the real application while a capture runs stops the capture and finalises its sidecar.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/program_path.hpp"
#include "window_harness.hpp"

using namespace window_test;
using tarvio::Json;

namespace {

std::optional<fs::path> only_session_folder(const fs::path& root) {
    std::optional<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (!entry.is_directory() || !entry.path().filename().string().starts_with("recording_")) continue;
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

// The processes whose command line names the folder: the capture program and its guard.
std::vector<pid_t> capture_processes(const fs::path& folder) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (cmdline.find(folder.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// The signals a process blocks or ignores, from its status file ("SigBlk", "SigIgn").
std::uint64_t signal_mask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return ~0ull;
}

// The capture program itself, not the guard that waits for it.
std::optional<pid_t> capture_program(const fs::path& folder) {
    for (pid_t pid : capture_processes(folder)) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "ffmpeg") return pid;
    }
    return std::nullopt;
}

// How the application is asked to end while its capture runs.
enum class Ending { CloseButton, Signal, SignalToTheSession };

}  // namespace

// Closing the window, a logout (SIGTERM to every process of the session), a terminal's Ctrl+C
// or hang-up, or a plain kill: each stops the capture the same way and finishes the recording's
// sidecar, and a signal then ends the process by that signal.
TEST(WindowRecording, EndingTheApplicationStopsTheCaptureAndFinalisesItsSidecar) {
    if (!tarvio::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        Ending ending;
        int signal_number;
    };
    const Case cases[] = {
        {"the window's close button", Ending::CloseButton, 0},
        {"SIGTERM", Ending::Signal, SIGTERM},
        {"SIGINT", Ending::Signal, SIGINT},
        {"SIGHUP", Ending::Signal, SIGHUP},
        {"SIGTERM to every process of the session", Ending::SignalToTheSession, SIGTERM},
    };
    Display display;
    ASSERT_TRUE(display.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        const fs::path videos = profile.root() / "videos";
        fs::create_directories(videos);
        auto env = profile.env(display);
        const std::string given = "const outputDir = " + Json(videos.string()).dump() +
                                  ";\nconst closeByButton = " + (c.ending == Ending::CloseButton ? "true" : "false") +
                                  ";\n";
        env["TARVIO_TEST_SCRIPT_FILE"] =
            profile.write_script("record.js", given + page_script("host/page_scripts/record_until_ended.js")).string();
        Child app({binary("tarvio-fixture-window").string()}, env);
        ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s)) << app.err();
        if (c.ending != Ending::CloseButton) {
            ASSERT_EQ(app.wait_result(60s), Json("recording")) << app.err();
            auto session = only_session_folder(videos);
            ASSERT_TRUE(session);
            // The application's own handling of the signals does not reach the capture program.
            auto capture = capture_program(*session);
            ASSERT_TRUE(capture);
            const std::uint64_t ends = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
            EXPECT_EQ(signal_mask(*capture, "SigBlk"), 0u);
            EXPECT_EQ(signal_mask(*capture, "SigIgn") & ends, 0u);
            if (c.ending == Ending::SignalToTheSession) {
                for (pid_t pid : capture_processes(*session)) ::kill(pid, c.signal_number);
                ::kill(-app.pid(), c.signal_number);
            } else {
                ::kill(app.pid(), c.signal_number);
            }
        }
        auto status = app.wait_exit(60s);
        ASSERT_TRUE(status) << "the application did not end";
        if (c.signal_number != 0) {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal_number) << *status << app.err();
        }

        auto session = only_session_folder(videos);
        ASSERT_TRUE(session) << "expected one recording folder in " << videos;
        EXPECT_TRUE(capture_processes(*session).empty()) << "the capture program outlived the application";
        std::ifstream sidecar_file(*session / "recording.tarvio.json");
        ASSERT_TRUE(sidecar_file) << "no sidecar";
        std::stringstream text;
        text << sidecar_file.rdbuf();
        Json sidecar = Json::parse(text.str(), nullptr, false);
        ASSERT_TRUE(sidecar.is_object()) << text.str();
        EXPECT_TRUE(sidecar.contains("started_at_iso")) << text.str();
        EXPECT_TRUE(sidecar.contains("ended_at_iso")) << text.str();
        EXPECT_GT(sidecar.value("duration_secs", 0.0), 2.0) << text.str();
        EXPECT_GE(sidecar.value("segment_count", 0), 1) << text.str();
        EXPECT_EQ(sidecar.value("backend", ""), "ffmpeg:x11grab") << text.str();
    }
}
