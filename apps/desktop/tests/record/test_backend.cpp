/*
 * Checks the decisions made before a recorder is started: reading a capture region from text,
 * naming the session type and choosing a back end. The detection tests replace PATH and
 * XDG_SESSION_TYPE through ScopedEnv and fill PATH with FakeBin folders, so the programs installed
 * on the machine do not affect the result. Errors are compared as whole texts.
 */
#include <gtest/gtest.h>

#include "commands/record/backend.hpp"
#include "record/fixtures/capture/capture_env.hpp"

using capture_test::FakeBin;
using capture_test::ScopedEnv;
using namespace tarvio::record;

namespace {

constexpr const char* kWaylandMessage =
    "Wayland recording needs gpu-screen-recorder to avoid black captures. Install gpu-screen-recorder and try again.";
constexpr const char* kNoBackendMessage = "No supported recorder backend found. Install gpu-screen-recorder or ffmpeg.";

TEST(RegionString, FormatsAndParsesBackToTheSameNumbers) {
    struct Case {
        std::uint32_t width, height;
        std::int32_t x, y;
        const char* text;
    };
    // The sign of each offset is also its separator, so x = -10 and y = 20 give "-10+20". The last
    // row takes the number types to their limits.
    const Case cases[] = {{1920, 1080, 0, 0, "1920x1080+0+0"},
                          {800, 600, -10, 20, "800x600-10+20"},
                          {2560, 1440, 1920, 0, "2560x1440+1920+0"},
                          {4294967295u, 1, INT32_MIN, INT32_MAX, "4294967295x1-2147483648+2147483647"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_region_string(c.width, c.height, c.x, c.y), c.text);
        EXPECT_EQ(parse_region_string(c.text), (ScreenRegion{c.width, c.height, c.x, c.y})) << c.text;
    }
    // One leading plus is accepted before the width, though formatting never writes it. A plus
    // before the height is refused below.
    EXPECT_EQ(parse_region_string("+1920x1080+0+0"), (ScreenRegion{1920, 1080, 0, 0}));
}

TEST(RegionString, RefusesMalformedText) {
    // Besides missing parts and stray spaces, this covers numbers one past the limit: 4294967296
    // for a 32-bit unsigned width and 2147483648 for a signed offset.
    for (const char* text :
         {"", "1920x1080", "1920x1080+0", "x1080+0+0", "1920x+0+0", "1920X1080+0+0", "1920x1080+0+0 ", " 1920x1080+0+0",
          "4294967296x1+0+0", "1920x1080+0+0+0", "1920x1080++0+0", "1920x1080+-20+0", "1920x+1080+0+0",
          "-1920x1080+0+0", "1920x1080+2147483648+0", "1920x1080+a+0", "19 20x1080+0+0"}) {
        EXPECT_FALSE(parse_region_string(text).has_value()) << '"' << text << '"';
    }
}

TEST(SessionType, LowerCasedOrUnknown) {
    {
        ScopedEnv session("XDG_SESSION_TYPE", "Wayland");
        EXPECT_EQ(current_session_type(), "wayland");
    }
    {
        // Set but empty stays empty; only an unset variable or bytes that are not valid UTF-8
        // become "unknown".
        ScopedEnv session("XDG_SESSION_TYPE", "");
        EXPECT_EQ(current_session_type(), "");
    }
    {
        ScopedEnv session("XDG_SESSION_TYPE", "\xff\xfe");
        EXPECT_EQ(current_session_type(), "unknown");
    }
    ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
    EXPECT_EQ(current_session_type(), "unknown");
}

TEST(DetectBackend, ChoosesByProgramsAndSession) {
    FakeBin with_gsr;
    with_gsr.script("gpu-screen-recorder", "exit 0");
    FakeBin with_ffmpeg;
    with_ffmpeg.script("ffmpeg", "exit 0");
    FakeBin empty;

    struct Case {
        const FakeBin* bin;
        const char* session;
        std::optional<RecorderBackend> backend;
        const char* error;
    };
    // ffmpeg is accepted for X11 only, and the upper-case "WAYLAND" must be refused like the
    // lower-case form. With nothing installed, the session decides which message is given.
    const Case cases[] = {
        {&with_gsr, "wayland", RecorderBackend::GpuScreenRecorder, ""},
        {&with_gsr, "x11", RecorderBackend::GpuScreenRecorder, ""},
        {&with_ffmpeg, "x11", RecorderBackend::Ffmpeg, ""},
        {&with_ffmpeg, "WAYLAND", std::nullopt, kWaylandMessage},
        {&empty, "wayland", std::nullopt, kWaylandMessage},
        {&empty, "x11", std::nullopt, kNoBackendMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session) + " " + c.bin->dir().string());
        // PATH holds this one folder, so a real ffmpeg on the machine cannot be found.
        ScopedEnv path("PATH", c.bin->dir().string());
        ScopedEnv session("XDG_SESSION_TYPE", c.session);
        auto backend = detect_backend();
        if (c.backend) {
            ASSERT_TRUE(backend.has_value()) << backend.error();
            EXPECT_EQ(*backend, *c.backend);
        } else {
            ASSERT_FALSE(backend.has_value());
            EXPECT_EQ(backend.error(), c.error);
        }
    }
    EXPECT_EQ(backend_label(RecorderBackend::GpuScreenRecorder), "gpu-screen-recorder");
    // The label also names the capture method, so it cannot be used as the program name.
    EXPECT_EQ(backend_label(RecorderBackend::Ffmpeg), "ffmpeg:x11grab");
    EXPECT_EQ(backend_program(RecorderBackend::Ffmpeg), "ffmpeg");
}

TEST(DetectBackend, UnsetPathAndUnusableEntriesFindNothing) {
    FakeBin odd;
    std::filesystem::create_directory(odd.dir() / "ffmpeg");  // a folder, not a program
    odd.script("gpu-screen-recorder", "exit 0");
    ::chmod((odd.dir() / "gpu-screen-recorder").c_str(), 0644);  // planted, not executable
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    {
        ScopedEnv path("PATH", odd.dir().string());
        EXPECT_FALSE(command_exists("ffmpeg"));
        EXPECT_FALSE(command_exists("gpu-screen-recorder"));
        EXPECT_EQ(detect_backend().error(), kNoBackendMessage);
    }
    // With PATH unset no default folders are searched, so not even sh is found.
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_FALSE(command_exists("sh"));
    EXPECT_EQ(detect_backend().error(), kNoBackendMessage);
}

}  // namespace
