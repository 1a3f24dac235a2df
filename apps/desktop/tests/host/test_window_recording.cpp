// Closing the real window while a capture runs stops the capture and finalises its sidecar.
#include <gtest/gtest.h>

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

// True while any process names the folder on its command line.
bool capture_still_running(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (cmdline.find(folder.string()) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(WindowRecording, ClosingTheWindowStopsTheCaptureAndFinalisesItsSidecar) {
    if (!tarvio::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path videos = profile.root() / "videos";
    fs::create_directories(videos);

    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("record.js", R"JS(
        const T = window.__TARVIO__;
        const status = await T.invoke('start_recording', { config: { output_dir: )JS" +
                                                                       Json(videos.string()).dump() + R"JS(, framerate: 10 } });
        if (!status.recording) return { started: status };
        await new Promise((f) => setTimeout(f, 3000));
        await T.invoke('plugin:window|close', { label: 'main' });
        return 'still open';
    )JS")
                                          .string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s)) << app.err();
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << "the application did not end after its window closed";

    auto session = only_session_folder(videos);
    ASSERT_TRUE(session) << "expected one recording folder in " << videos;
    EXPECT_FALSE(capture_still_running(*session)) << "the capture program outlived the window";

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
