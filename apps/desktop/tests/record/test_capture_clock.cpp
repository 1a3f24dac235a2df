// What a capture holds, checked against what the screen showed: a picture that shows the time it
// was drawn (the frame clock) on a private Xvfb, recorded with the interface's sound sources (the
// default output's monitor, fed with a tone, and the microphone) from a private PulseAudio.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "commands/media/mkv_join.hpp"
#include "commands/media/probe.hpp"
#include "commands/record/capture_clock.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/sidecar.hpp"
#include "common/eventually.hpp"
#include "support/child_process.hpp"
#include "support/run_captured.hpp"
#include "support/time_text.hpp"
#include "test_recorder_env.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Lines as ffmpeg 5.1 prints them for a capture of the screen and two sound inputs.
TEST(CaptureClockLines, DatesEachSegmentsFirstFrameFromTheTimeZeroAndTheSegmentsFirstPacket) {
    const auto zero = Clock::now() - std::chrono::hours(5);
    CaptureClock clock(zero);
    const std::string lines[] = {
        "Input #0, x11grab, from ':77+0,0':",
        "  Duration: N/A, start: 1712345678.021000, bitrate: 7864 kb/s",
        "[segment @ 0x5642] segment:'/r/100% fun/segment_000.mkv' starts with packet stream:1 pts:600 pts_time:0.6 "
        "frame:0",
        "[segment @ 0x5642] segment:'/r/100% fun/segment_000.mkv' starts with packet stream:0 pts:21 pts_time:0.021 "
        "frame:0",
        "[segment @ 0x5642] segment:'/r/100% fun/segment_001.mkv' starts with packet stream:0 pts:30021 "
        "pts_time:30.021 frame:1800",
        // A capture of hours: pts_time is rounded to six digits, pts is exact.
        "[segment @ 0x5642] segment:'/r/100% fun/segment_481.mkv' starts with packet stream:0 pts:14430021 "
        "pts_time:14430 frame:1",
        "[segment @ 0x5642] segment:'/r/100% fun/segment_001.mkv' starts with packet stream:0 pts:99 pts_time:0.099 "
        "frame:1",
        "[segment @ 0x5642] segment:'/r/100% fun/segment_002.mkv' starts with packet stream:1 pts:60021 "
        "pts_time:60.021 frame:0",
        "[segment @ 0x5642] segment:'/r/segment_003.mkv' starts with packet stream:0 pts:x pts_time:60.021 frame:0",
    };
    EXPECT_FALSE(clock.segment_first_frame("segment_000.mkv"));
    for (const std::string& line : lines) clock.read_line(line);
    struct Case {
        const char* segment;
        std::optional<std::chrono::microseconds> after_zero;
    };
    const Case cases[] = {{"segment_000.mkv", 21ms},
                          {"segment_001.mkv", 30021ms},  // the first line for a segment counts
                          {"segment_481.mkv", 14430021ms},
                          {"segment_002.mkv", std::nullopt},  // only the screen's stream 0 dates a segment
                          {"segment_003.mkv", std::nullopt},
                          {"segment_004.mkv", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        auto first = clock.segment_first_frame(c.segment);
        ASSERT_EQ(first.has_value(), c.after_zero.has_value());
        if (first) {
            EXPECT_EQ(*first, zero + *c.after_zero);
        }
    }
}

std::string run_text(const std::string& program, const std::vector<std::string>& args, std::string* errors = nullptr) {
    auto path = find_program(program);
    if (!path) return {};
    auto run = run_captured(*path, args, std::chrono::minutes(2));
    if (!run) return {};
    if (errors) *errors = run->stderr_text;
    return run->stdout_text;
}

// The video's packet times in seconds, in file order; of a file still being written too.
std::vector<double> video_times(const fs::path& file) {
    std::istringstream lines(run_text("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts_time", "-of", "csv=p=0", file.string()}));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    }
    return times;
}

// Distinct pictures a second of a recording's video from a time on: the frames mpdecimate
// keeps, over the span from that time to its last frame (times as the file holds them).
double distinct_frames_per_second(const fs::path& file, double from = 0) {
    const std::vector<double> times = video_times(file);
    if (times.empty()) return 0;
    std::string shown;
    (void)run_text("ffmpeg",
                   {"-nostats", "-v", "info", "-copyts", "-i", file.string(), "-map", "0:v:0", "-vf",
                    "mpdecimate,showinfo", "-f", "null", "-"},
                   &shown);
    std::size_t count = 0;
    constexpr std::string_view kTime = "pts_time:";
    for (auto at = shown.find(kTime); at != std::string::npos; at = shown.find(kTime, at + kTime.size())) {
        count += std::strtod(shown.c_str() + at + kTime.size(), nullptr) >= from;
    }
    const double first = std::max(from, times.front());
    const double last = *std::max_element(times.begin(), times.end());
    return last > first ? static_cast<double>(count) / (last - first) : 0;
}

struct Shown {
    std::uint32_t first = 0;  // milliseconds, modulo 2^32
    std::uint32_t last = 0;
    std::uint32_t before_last = 0;  // the frame before the last
};

// The times the frame clock showed in a video's first, last and last but one frames.
std::optional<Shown> shown_times(const fs::path& file) {
    const std::string cells = run_text(
        "ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                   "crop=128:64:0:0,scale=8:4:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (cells.size() < 32 || cells.size() % 32 != 0) return std::nullopt;
    auto read = [&](std::size_t at) {
        std::uint32_t shown = 0;
        for (int bit = 0; bit < 32; ++bit) {
            if (static_cast<unsigned char>(cells[at + bit]) > 127) shown |= 1u << bit;
        }
        return shown;
    };
    return Shown{read(0), read(cells.size() - 32), read(cells.size() >= 64 ? cells.size() - 64 : 0)};
}

// Milliseconds from a shown time to a wall-clock time, both taken modulo 2^32.
long long ms_after_shown(Clock::time_point time, std::uint32_t shown) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms) - shown);
}

struct Services {
    Runtime runtime{1};
    EventHub events;
    AdmittedFiles admitted;
    CoreServices services{runtime, events, admitted};
};

class FrameClockCapture : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    void SetUp() override {
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        if (!find_program("Xvfb") || !find_program("pulseaudio")) GTEST_SKIP() << "Xvfb or PulseAudio is missing";
        desktop_ = std::make_unique<test::CaptureDesktop>("640x480x24");
        ASSERT_TRUE(desktop_->start()) << "Xvfb or PulseAudio could not be started";
        // An idle sink's monitor gives no sound at all: a tone plays into it, as a game would.
        std::string errors;
        (void)run_text("pactl", {"load-module", "module-sine", "sink=spk", "frequency=330"}, &errors);
        ASSERT_TRUE(errors.empty()) << errors;
        auto clock = ChildProcess::spawn(TARVIO_BINARY_DIR "/tarvio-frame-clock",
                                         {std::to_string(kWidth), std::to_string(kHeight)});
        ASSERT_TRUE(clock) << clock.error();
        frame_clock_ = *clock;
        const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0";
        ASSERT_TRUE(test::eventually([&] {
            return run_text("xwininfo", {"-root", "-children"}).find(geometry) != std::string::npos;
        })) << "the frame clock did not show";
    }
    void TearDown() override {
        (void)stop_recording(state, svc.services);
        if (frame_clock_) {
            (void)frame_clock_->kill();
            frame_clock_->wait();
        }
        desktop_.reset();
    }

    // The interface's sound sources: the default output's monitor and the default input.
    RecordingConfig interface_config(bool buffered) const {
        RecordingConfig config;
        config.output_dir = (root / "100% fun").string();
        config.video_source_id = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0";
        config.framerate = 60;
        config.capture_cursor = false;
        config.audio_sources = {"spk.monitor", "sine"};
        config.buffer_mode = buffered;
        config.segment_duration_secs = 30;
        return config;
    }

    test::EnvironmentGuard environment;
    test::TempDir root{"tarvio-frames"};
    RecorderState state;
    Services svc;
    std::unique_ptr<test::CaptureDesktop> desktop_;
    std::shared_ptr<ChildProcess> frame_clock_;
};

// Waits until the capture clock knows when the segment's first frame was grabbed.
bool wait_for_segment(RecorderState& state, const std::string& segment, std::chrono::seconds limit) {
    auto clock = state.capture_clock.get();
    return clock && test::eventually([&] { return clock->segment_first_frame(segment).has_value(); }, limit);
}

// The screen's frames reach the file with the interface's two sound sources as they do without
// sound: the sound server mixes them, so ffmpeg records one sound input and its screen grab is
// never held back by the sound. A bare video-only capture of the same picture at the same time
// is the measure.
TEST_F(FrameClockCapture, TheInterfacesSoundKeepsTheFramesABareCaptureHolds) {
    auto started = start_recording(interface_config(false), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const fs::path recorded = fs::path((*started)["session_dir"].get<std::string>()) / "segment_000.mkv";
    // ffmpeg grabs no frame while it opens the sound inputs: the comparison starts once the
    // capture runs in earnest.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto times = video_times(recorded);
            return times.size() > 120 && times.back() - times[times.size() - 61] < 1.5;
        },
        60s));
    const double compared_from = video_times(recorded).back();
    const fs::path bare = root / "bare.mkv";
    std::string bare_errors;
    (void)run_text("ffmpeg",
                   {"-v",
                    "error",
                    "-y",
                    "-f",
                    "x11grab",
                    "-framerate",
                    "60",
                    "-draw_mouse",
                    "0",
                    "-video_size",
                    std::to_string(kWidth) + "x" + std::to_string(kHeight),
                    "-i",
                    desktop_->display() + "+0,0",
                    "-t",
                    "6",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-an",
                    bare.string()},
                   &bare_errors);
    const auto capture = state.child.get();
    ASSERT_TRUE(capture);
    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
    capture->wait_stderr_closed(10s);

    const double with_sound = distinct_frames_per_second(recorded, compared_from);
    const double without = distinct_frames_per_second(bare);
    ASSERT_GT(without, 5) << bare_errors;
    std::cout << "distinct frames a second: " << with_sound << " with sound, " << without << " bare\n";
    EXPECT_GE(with_sound, 0.9 * without) << "distinct frames a second: " << with_sound << " with sound, " << without
                                         << " bare";
    // No copies of a frame are encoded to fill a constant rate: ffmpeg's account of the screen's
    // stream at its end.
    // ("  Input stream #2:0 (video): 610 packets read (...); 610 frames decoded;", and "Output
    // stream #0:0 (video): 610 frames encoded; ...").
    const auto counted = [&](std::string_view stream) -> std::optional<long> {
        constexpr std::string_view kVideo = "(video): ";
        for (const std::string& line : capture->stderr_lines()) {
            const auto at = line.find(stream);
            const auto video = line.find(kVideo);
            if (at != std::string::npos && video != std::string::npos && video > at)
                return std::atol(line.c_str() + video + kVideo.size());
        }
        return std::nullopt;
    };
    const auto grabbed = counted("Input stream #");
    const auto encoded = counted("Output stream #0:0 ");
    ASSERT_TRUE(grabbed && encoded) << "ffmpeg gave no account of its frames";
    EXPECT_GT(*encoded, 0);
    EXPECT_LE(*encoded, *grabbed) << "frames encoded against frames grabbed";
}

// A saved clip is dated by its first frame: the time that frame shows is its sidecar's start,
// within a tenth of a second. The clip begins at the last key frame at or before the asked
// start and ends at the press. Two saves: one reaching back into the first segment, one that
// begins inside the second, so both are dated across a segment boundary.
TEST_F(FrameClockCapture, ASavedClipStartsAtItsFirstFrameAndEndsAtThePress) {
    auto started = start_recording(interface_config(true), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for_segment(state, "segment_001.mkv", 60s));
    // Footage of the second segment to save: three seconds of it written.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto times = media::read_part_times(root / "100% fun" / "buffer" / "segment_001.mkv",
                                                media::LastPart::Open);
            return times && times->length_secs >= 3;
        },
        30s));

    for (const std::uint32_t window : {6u, 2u}) {
        SCOPED_TRACE(window);
        SaveBufferArgs args;
        args.seconds = window;
        const auto press = Clock::now();
        auto saved = save_buffer(args, state, svc.services);
        ASSERT_TRUE(saved) << saved.error();
        const fs::path clip = saved->get<std::string>();
        auto meta = sidecar_for_path(clip);
        ASSERT_TRUE(meta);
        auto clip_start = parse_rfc3339(meta->started_at_iso);
        ASSERT_TRUE(clip_start);
        auto shown = shown_times(clip);
        ASSERT_TRUE(shown);
        EXPECT_LE(std::abs(ms_after_shown(*clip_start, shown->first)), 100)
            << "the first frame shows " << shown->first << ", the sidecar says " << meta->started_at_iso;
        const auto asked_start = press - std::chrono::seconds(window);
        const auto early = std::chrono::duration_cast<std::chrono::milliseconds>(asked_start - *clip_start).count();
        EXPECT_GE(early, -20) << "the clip begins after the asked start";
        EXPECT_LE(early, 2100) << "the clip begins too long before the asked start";
        // The clip ends with the frame on the screen at the press (ffmpeg writes a tenth of a second
        // at a time), and the sidecar's length reaches that frame. That frame was grabbed up to a
        // frame's interval before the press: longer on a loaded machine, whose screen is grabbed
        // less often.
        const auto last_after_press = -ms_after_shown(press, shown->last);
        const auto frame_interval = static_cast<std::int32_t>(shown->last - shown->before_last);
        EXPECT_GE(last_after_press, -50 - frame_interval) << "the clip ends before the press";
        EXPECT_LE(last_after_press, 250) << "the clip runs on after the press";
        ASSERT_TRUE(meta->duration_secs);
        const auto clip_end = *clip_start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(*meta->duration_secs));
        EXPECT_LE(std::abs(ms_after_shown(clip_end, shown->last)), 100) << "length " << *meta->duration_secs;
    }
}

// A capture that dies leaves its segment for the whole buffer to be saved: the clip holds every
// frame the segment holds, from the first one the screen gave after the start, and says so in its
// length and its start.
TEST_F(FrameClockCapture, AWholeBufferSavedAfterTheCaptureDiedHoldsEveryFrameItGrabbed) {
    // A buffer before it, stopped, left segments of the same names.
    {
        auto before = start_recording(interface_config(true), state, svc.services);
        ASSERT_TRUE(before) << before.error();
        ASSERT_TRUE(wait_for_segment(state, "segment_000.mkv", 60s));
        ASSERT_TRUE(test::eventually(
            [&] {
                auto shown = shown_times(root / "100% fun" / "buffer" / "segment_000.mkv");
                return shown && static_cast<std::int32_t>(shown->last - shown->first) >= 6000;
            },
            60s));
        ASSERT_TRUE(stop_recording(state, svc.services));
    }
    const auto pressed = Clock::now();
    auto started = start_recording(interface_config(true), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const fs::path segment = root / "100% fun" / "buffer" / "segment_000.mkv";
    ASSERT_TRUE(wait_for_segment(state, "segment_000.mkv", 60s));
    // Three seconds of the screen in the segment (its times begin where the capture's shared time
    // zero puts them, after the sound inputs have opened).
    ASSERT_TRUE(test::eventually(
        [&] {
            auto shown = shown_times(segment);
            return shown && static_cast<std::int32_t>(shown->last - shown->first) >= 3000;
        },
        60s));
    auto pid = state.child.get()->pid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(test::eventually(
        [&] {
            auto status = get_recording_status(state);
            return status && !(*status)["recording"].get<bool>();
        },
        30s));
    const auto in_segment = shown_times(segment);
    ASSERT_TRUE(in_segment);

    SaveBufferArgs args;
    args.seconds = 120;
    auto saved = save_buffer(args, state, svc.services);
    ASSERT_TRUE(saved) << saved.error();
    const fs::path clip = saved->get<std::string>();
    auto shown = shown_times(clip);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, in_segment->first) << "the clip does not begin with the buffer's first frame";
    EXPECT_EQ(shown->last, in_segment->last) << "the clip does not end with the buffer's last frame";
    auto meta = sidecar_for_path(clip);
    ASSERT_TRUE(meta && meta->duration_secs);
    EXPECT_GE(*meta->duration_secs, static_cast<std::int32_t>(shown->last - shown->first) / 1000.0);
    auto clip_start = parse_rfc3339(meta->started_at_iso);
    ASSERT_TRUE(clip_start);
    EXPECT_LE(std::abs(ms_after_shown(*clip_start, shown->first)), 100);
    // ffmpeg opens its inputs one after another, the two sound inputs first: the screen's first
    // frame comes a few seconds after the start (about four on an idle machine).
    const auto first_after_start = -ms_after_shown(pressed, shown->first);
    EXPECT_LE(first_after_start, 10000) << "the screen's first frame came " << first_after_start
                                        << " ms after the start";
    std::cout << "the screen's first frame came " << first_after_start << " ms after the start\n";
}

}  // namespace
}  // namespace tarvio::record
