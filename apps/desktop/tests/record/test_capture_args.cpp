/*
 * Compares the complete argument lists built for ffmpeg and gpu-screen-recorder with expected
 * ones, element by element, so a changed order fails as well as a changed value. The constants at
 * the top hold the parts that default settings produce, and concat() joins them with the parts
 * that a case varies. CaptureArgsTest unsets DISPLAY and points PATH at a folder of fakes, so
 * listing monitors depends on the scripts a test puts there. The builders are called directly and
 * no recording is started.
 */
#include <gtest/gtest.h>

#include "commands/record/capture_args.hpp"
#include "record/fixtures/capture/capture_env.hpp"

using capture_test::FakeBin;
using capture_test::fixture;
using capture_test::ScopedEnv;
using namespace tarvio::record;
using Args = std::vector<std::string>;

namespace {

Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Expected for the folder /rec/s1 and a segment length left at its default of 300 s. The name
// pattern counts from segment_000.mkv.
const Args kSegmentTail{"-f",
                        "segment",
                        "-segment_time",
                        "300",
                        "-segment_list",
                        "/rec/s1/segments.ffconcat",
                        "-segment_list_type",
                        "ffconcat",
                        "-segment_format",
                        "matroska",
                        "-segment_format_options",
                        "flush_packets=1:cluster_time_limit=100",
                        "-reset_timestamps",
                        "1",
                        "-y",
                        "/rec/s1/segment_%03d.mkv"};
// Frames keep their grab times to the millisecond (no copies to fill a constant rate); a key frame
// every 2 s.
const Args kDefaultEncoder{"-r",
                           "60",
                           "-fps_mode",
                           "vfr",
                           "-enc_time_base",
                           "1:1000",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-crf",
                           "23",
                           "-force_key_frames",
                           "expr:gte(t,n_forced*2)",
                           "-sc_threshold",
                           "0"};

// Every input's stamps are counted from the same time zero.
const auto kTimeZero = std::chrono::system_clock::time_point(std::chrono::milliseconds(1712345678123));
// The time zero above, 1712345678123 ms, written as seconds and negated. ffmpeg adds the offset to
// each stamp, so a frame grabbed 2 s after time zero gets the stamp 2.
constexpr const char* kOffset = "-1712345678.123";

// Verbose lines for the capture clock, no progress line, the grab times kept.
const Args kHead{"-nostats", "-loglevel", "verbose", "-copyts"};
// A sound input; they come before the screen.
Args pulse_input(const char* source) {
    // The order of the options matters: ffmpeg applies those before an -i to that input alone, so
    // each input needs its own queue size and offset.
    return {"-thread_queue_size", "4096", "-itsoffset", kOffset, "-f", "pulse", "-i", source};
}
// The screen input, with a thread queue of raw frames sized to the picture.
Args screen_input(const char* framerate, const char* mouse, const char* queue) {
    // Ends before -i on purpose: the caller adds the size or window id and then the display, which
    // still belong to this same input.
    return {"-f",         "x11grab", "-framerate",         framerate, "-draw_mouse", mouse,
            "-itsoffset", kOffset,   "-thread_queue_size", queue};
}
// Expected only when at least one usable audio source remains; otherwise -an takes the place of
// the mapping and this tail.
const Args kAudioTail{"-c:a", "aac", "-b:a", "192k"};

// Everything else keeps its default, and the expected lists rely on that: 60 frames per second,
// the cursor drawn, CRF 23, 192 kbit/s, 300 s segments and no scaling. A changed default shows up
// as failures in many cases here.
RecordingConfig with_id(RecordingVideoSourceKind kind, std::string id) {
    RecordingConfig config;
    config.video_source_kind = kind;
    config.video_source_id = std::move(id);
    return config;
}

class CaptureArgsTest : public ::testing::Test {
protected:
    // With DISPLAY unset the builder falls back to ":0", which the expected inputs contain.
    ScopedEnv display_{"DISPLAY", std::nullopt};
    // Nothing to list unless a test puts fakes on PATH.
    FakeBin bin_;
    // Must stay after bin_: members are initialised in the order of declaration, and this one
    // needs the folder's path. On the way out PATH is restored before the fake folder goes.
    ScopedEnv path_{"PATH", bin_.dir().string()};
};

TEST_F(CaptureArgsTest, FfmpegArgumentsForEachKindAndAudioCount) {
    struct Case {
        const char* name;
        RecordingConfig config;
        Args expected;
    };
    auto one_audio = with_id(RecordingVideoSourceKind::Monitor, "1920x1080+0+1080");
    // The spaces around the name must be gone in the expected input; the region text below is
    // trimmed too.
    one_audio.audio_sources = {" spk.monitor "};
    auto three_audio = with_id(RecordingVideoSourceKind::Region, " 800x600-10+20 ");
    // Blank names are dropped but a repeated one is kept, so five entries leave three inputs: a, b
    // and a.
    three_audio.audio_sources = {"a", "", "b", "  ", "a"};
    three_audio.capture_cursor = false;
    auto blank_audio = with_id(RecordingVideoSourceKind::Window, "4194311");
    // Nothing but white space counts as no audio at all, so -an is expected.
    blank_audio.audio_sources = {"", " \t"};

    // Sound inputs come first, so the screen's input number equals the number of sound inputs:
    // 0:a:0 and 1:v:0 with one source, 3:v:0 with three. One source is mapped directly; several go
    // through amix and are mapped by the label [aout]. The region's x = -10 appears as
    // ":0+-10,20", the plus being part of the display syntax and not a sign.
    const Case cases[] = {
        {"monitor, no audio", with_id(RecordingVideoSourceKind::Monitor, "1920x1080+0+1080"),
         concat({kHead,
                 screen_input("60", "1", "32"),
                 {"-video_size", "1920x1080", "-i", ":0+0,1080"},
                 kDefaultEncoder,
                 {"-an"},
                 kSegmentTail})},
        {"monitor, one audio", one_audio,
         concat({kHead,
                 pulse_input("spk.monitor"),
                 screen_input("60", "1", "32"),
                 {"-video_size", "1920x1080", "-i", ":0+0,1080"},
                 kDefaultEncoder,
                 {"-map", "1:v:0", "-map", "0:a:0"},
                 kAudioTail,
                 kSegmentTail})},
        {"region, three audio", three_audio,
         concat({kHead,
                 pulse_input("a"),
                 pulse_input("b"),
                 pulse_input("a"),
                 screen_input("60", "0", "60"),
                 {"-video_size", "800x600", "-i", ":0+-10,20"},
                 kDefaultEncoder,
                 {"-filter_complex", "[0:a][1:a][2:a]amix=inputs=3:duration=longest:dropout_transition=0[aout]", "-map",
                  "3:v:0", "-map", "[aout]"},
                 kAudioTail,
                 kSegmentTail})},
        {"window, blank audio only", blank_audio,
         concat({kHead,
                 screen_input("60", "1", "32"),
                 {"-window_id", "4194311", "-i", ":0"},
                 kDefaultEncoder,
                 {"-an"},
                 kSegmentTail})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = build_ffmpeg_args("/rec/s1", c.config, kTimeZero);
        // Stops the test here on an error, since reading the value of a failed result would be
        // undefined.
        ASSERT_TRUE(args.has_value()) << args.error();
        EXPECT_EQ(*args, c.expected);
    }
}

// The sound server's mix gives each moment later than it happened: its stamps are moved back by
// that much, the screen's are not.
TEST_F(CaptureArgsTest, FfmpegMovesADelayedSoundInputBack) {
    auto mixed = with_id(RecordingVideoSourceKind::Monitor, "1920x1080+0+1080");
    mixed.audio_sources = {"tarvio_mix_77_1.monitor"};
    // The delay is added to the time taken off: 1712345678.123 + 0.100 = 1712345678.223, so sound
    // stamps end up 100 ms earlier while the screen keeps the plain offset.
    auto args = build_ffmpeg_args("/rec/s1", mixed, kTimeZero, std::chrono::milliseconds(100));
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(*args, concat({kHead,
                             {"-thread_queue_size", "4096", "-itsoffset", "-1712345678.223", "-f", "pulse", "-i",
                              "tarvio_mix_77_1.monitor"},
                             screen_input("60", "1", "32"),
                             {"-video_size", "1920x1080", "-i", ":0+0,1080"},
                             kDefaultEncoder,
                             {"-map", "1:v:0", "-map", "0:a:0"},
                             kAudioTail,
                             kSegmentTail}));
}

TEST_F(CaptureArgsTest, FfmpegClampsScaleAndPreset) {
    // Overrides the fixture's unset DISPLAY for this test only; the screen input is then expected
    // as ":1+0,0".
    ScopedEnv display("DISPLAY", ":1");
    auto config = with_id(RecordingVideoSourceKind::Monitor, "1920x1080+0+0");
    // The values from here on lie outside their ranges and are moved to the nearest limit, not
    // refused: 0 frames per second becomes 1, CRF 40 becomes 32, 500 kbit/s becomes 384 and 10 s
    // segments become 30.
    config.framerate = 0;
    config.crf = 40;
    config.audio_bitrate_kbps = 500;
    config.segment_duration_secs = 10;
    config.encoder_preset = "slower";
    config.video_scale = RecordingVideoScale::R720;
    config.audio_sources = {"mic", "spk.monitor"};
    auto args = build_ffmpeg_args("/rec/s1", config, kTimeZero);
    ASSERT_TRUE(args.has_value()) << args.error();
    // The rate of 1 would need a queue of one frame, but 8 is the smallest used. The scale filter
    // stands after the screen's -i, so it applies to the output. With two sound inputs the screen
    // is input 2.
    Args expected = concat({kHead,
                            pulse_input("mic"),
                            pulse_input("spk.monitor"),
                            screen_input("1", "1", "8"),
                            {"-video_size",
                             "1920x1080",
                             "-i",
                             ":1+0,0",
                             "-vf",
                             "scale=1280:720",
                             "-r",
                             "1",
                             "-fps_mode",
                             "vfr",
                             "-enc_time_base",
                             "1:1000",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "slower",
                             "-crf",
                             "32",
                             "-force_key_frames",
                             "expr:gte(t,n_forced*2)",
                             "-sc_threshold",
                             "0",
                             "-filter_complex",
                             "[0:a][1:a]amix=inputs=2:duration=longest:dropout_transition=0[aout]",
                             "-map",
                             "2:v:0",
                             "-map",
                             "[aout]",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "384k",
                             "-f",
                             "segment",
                             "-segment_time",
                             "30",
                             "-segment_list",
                             "/rec/s1/segments.ffconcat",
                             "-segment_list_type",
                             "ffconcat",
                             "-segment_format",
                             "matroska",
                             "-segment_format_options",
                             "flush_packets=1:cluster_time_limit=100",
                             "-reset_timestamps",
                             "1",
                             "-y",
                             "/rec/s1/segment_%03d.mkv"}});
    EXPECT_EQ(*args, expected);

    struct PresetCase {
        const char* preset;
        const char* used;
        std::uint8_t crf;
        const char* crf_used;
        std::uint32_t kbps;
        const char* kbps_used;
    };
    // Preset names must match exactly: a capital letter, a leading space or a name that is not
    // accepted, such as "placebo", falls back to ultrafast without an error. The numbers test the
    // lower limits from below (CRF 5 to 12, 10 to 64 kbit/s) and show that the limits themselves
    // pass unchanged.
    const PresetCase presets[] = {{"Fast", "ultrafast", 5, "12", 10, "64k"},
                                  {"placebo", "ultrafast", 12, "12", 64, "64k"},
                                  {"veryslow", "veryslow", 32, "32", 384, "384k"},
                                  {" fast", "ultrafast", 23, "23", 192, "192k"}};
    for (const auto& p : presets) {
        auto tuned = with_id(RecordingVideoSourceKind::Monitor, "10x10+0+0");
        tuned.encoder_preset = p.preset;
        tuned.crf = p.crf;
        tuned.audio_bitrate_kbps = p.kbps;
        tuned.audio_sources = {"mic"};
        auto built = build_ffmpeg_args("/r", tuned, kTimeZero);
        ASSERT_TRUE(built.has_value());
        // Gives the argument after the first match of the flag, or an empty string when the flag
        // is missing or last, so a lost flag fails the comparison instead of reading past the end.
        auto after = [&](const char* flag) {
            auto it = std::find(built->begin(), built->end(), flag);
            return it == built->end() || it + 1 == built->end() ? std::string() : *(it + 1);
        };
        EXPECT_EQ(after("-preset"), p.used) << p.preset;
        EXPECT_EQ(after("-crf"), p.crf_used);
        EXPECT_EQ(after("-b:a"), p.kbps_used);
    }
}

// Key frames at least every 2 s and on every segment boundary; a second's queue of raw frames
// within its memory budget; a "%" of the folder kept literal in the segment name pattern only.
TEST_F(CaptureArgsTest, FfmpegKeyFramesQueueAndFolderPattern) {
    struct Case {
        std::uint32_t segment_secs;
        const char* region;
        const char* key_frames;
        const char* queue;
    };
    // The segment is divided into equal steps of at most 2 s. For 31 s that takes 16 steps of
    // 31/16 = 1.9375 s, and the sixteenth falls on 31 s; a plain 2 s step would give key frames at
    // 30 and 32, and ffmpeg can start a new segment only at a key frame. For 45 s it is 23 steps.
    // The queue is one second of frames, here 60, cut down for large pictures but not below 8.
    const Case cases[] = {{30, "1280x720+0+0", "expr:gte(t,n_forced*2)", "60"},
                          {31, "1920x1080+0+0", "expr:gte(t,n_forced*31/16)", "32"},
                          {45, "7680x4320+0+0", "expr:gte(t,n_forced*45/23)", "8"},
                          {1800, "16x16+0+0", "expr:gte(t,n_forced*2)", "60"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment_secs);
        auto config = with_id(RecordingVideoSourceKind::Region, c.region);
        config.segment_duration_secs = c.segment_secs;
        // The folder name holds a percent sign, which ffmpeg would otherwise read as the start of
        // a number field in the segment name.
        auto args = build_ffmpeg_args("/rec/100% fun", config, kTimeZero);
        ASSERT_TRUE(args.has_value()) << args.error();
        // Does not check for a missing flag, so it may be used only for flags that are present in
        // the list. Without audio the first -thread_queue_size is the screen's.
        auto after = [&](const char* flag) { return *(std::find(args->begin(), args->end(), flag) + 1); };
        EXPECT_EQ(after("-force_key_frames"), c.key_frames);
        EXPECT_EQ(after("-thread_queue_size"), c.queue);
        EXPECT_EQ(after("-segment_time"), std::to_string(c.segment_secs));
        // The list file is a plain path, not a pattern, so doubling the percent sign here would
        // name another folder.
        EXPECT_EQ(after("-segment_list"), "/rec/100% fun/segments.ffconcat");
        EXPECT_EQ(args->back(), "/rec/100%% fun/segment_%03d.mkv");
    }
    // Each percent sign is doubled on its own, with no regard to pairs already there: three become
    // six.
    EXPECT_EQ(escape_name_pattern("%d%%x"), "%%d%%%%x");
}

TEST_F(CaptureArgsTest, FfmpegRefusals) {
    struct Case {
        const char* name;
        RecordingConfig config;
        const char* message;
    };
    RecordingConfig window_without_id;
    window_without_id.video_source_kind = RecordingVideoSourceKind::Window;
    // An id of spaces counts as no id. For a window this leads to the request to choose one, not
    // to the message about an invalid id.
    window_without_id.video_source_id = "  ";
    // Each case fails for one reason, and the message repeats the rejected text where there is
    // one. The last case has no id and falls back to the first monitor, but the fake PATH has no
    // xrandr to list any.
    const Case cases[] = {
        {"portal", with_id(RecordingVideoSourceKind::Portal, "portal"),
         "The ffmpeg fallback backend does not support portal capture."},
        {"bad region", with_id(RecordingVideoSourceKind::Region, "1920x1080"), "Invalid capture region: 1920x1080"},
        {"monitor name", with_id(RecordingVideoSourceKind::Monitor, "DP-1"), "Invalid capture region: DP-1"},
        {"window without id", window_without_id,
         "Window capture with the ffmpeg fallback backend needs a window. Choose a window from the capture sources."},
        {"region as window id", with_id(RecordingVideoSourceKind::Window, "1920x1080+0+0"),
         "Invalid X11 window id: 1920x1080+0+0"},
        {"no monitor to default to", RecordingConfig{}, "No X11 display source available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = build_ffmpeg_args("/rec", c.config, kTimeZero);
        ASSERT_FALSE(args.has_value());
        EXPECT_EQ(args.error(), c.message);
    }
    // A window id may be hexadecimal with 0x as well as decimal, as in the window case further up.
    EXPECT_TRUE(
        build_ffmpeg_args("/rec", with_id(RecordingVideoSourceKind::Window, "0x1e00007"), kTimeZero).has_value());
}

TEST_F(CaptureArgsTest, FfmpegDefaultsToTheFirstXrandrMonitor) {
    // Puts a fake xrandr on PATH that prints a saved listing, so the default monitor does not
    // depend on the screens of the machine.
    bin_.printing("xrandr", fixture("xrandr_two_monitors.txt"));
    RecordingConfig config;
    EXPECT_EQ(resolve_video_source(RecorderBackend::Ffmpeg, config), "2560x1440+0+0");
    auto args = build_ffmpeg_args("/rec", config, kTimeZero);
    ASSERT_TRUE(args.has_value()) << args.error();
    auto size = std::find(args->begin(), args->end(), "-video_size");
    ASSERT_NE(size, args->end());
    // Takes the two arguments before -video_size and the four from it on, which shows that the
    // queue belongs to the screen input. At four bytes a pixel, 18 frames of 2560x1440 take
    // 265,420,800 bytes, exactly as much as the 32 frames expected for 1920x1080.
    EXPECT_EQ((Args(size - 2, size + 4)),
              (Args{"-thread_queue_size", "18", "-video_size", "2560x1440", "-i", ":0+0,0"}));
    // The kind is not consulted when resolving, so portal fails with the portal message only now.
    config.video_source_kind = RecordingVideoSourceKind::Portal;
    EXPECT_EQ(build_ffmpeg_args("/rec", config, kTimeZero).error(),
              "The ffmpeg fallback backend does not support portal capture.");
}

TEST_F(CaptureArgsTest, GsrArguments) {
    // The arguments expected in every call, with -a and -s added by the caller where needed. It
    // reads the id without a check, so the config passed in must have one.
    auto base = [](RecordingConfig config) {
        return Args{"-w",   *config.video_source_id,  "-f",  "60",  "-cursor", "yes", "-k",
                    "h264", "-fallback-cpu-encoding", "yes", "-ac", "aac",     "-fm", "vfr",
                    "-o",   "/rec/s1/capture.mp4"};
    };
    // No audio and no scaling: neither -a nor -s may appear. The monitor name goes through as it
    // is, although the ffmpeg builder refuses the same "DP-1" as a region.
    auto plain = with_id(RecordingVideoSourceKind::Monitor, "DP-1");
    EXPECT_EQ(build_gsr_args("/rec/s1/capture.mp4", plain), base(plain));

    // An explicit id is used whatever the kind says, so a window config with the id "portal"
    // records through the portal.
    auto full = with_id(RecordingVideoSourceKind::Window, "portal");
    // Blank names are dropped and the others trimmed, then joined into the single value "a|b" for
    // one -a.
    full.audio_sources = {"a", "", " b "};
    full.framerate = 0;
    full.capture_cursor = false;
    full.video_scale = RecordingVideoScale::R1440;
    // The CRF and the segment length have no counterpart in this list, so even these extreme
    // values must leave no trace in it.
    full.crf = 99;
    full.segment_duration_secs = 1;
    auto args = build_gsr_args("/rec/s1/capture.mp4", full);
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(*args, (Args{"-w",
                           "portal",
                           "-f",
                           "1",
                           "-cursor",
                           "no",
                           "-k",
                           "h264",
                           "-fallback-cpu-encoding",
                           "yes",
                           "-ac",
                           "aac",
                           "-fm",
                           "vfr",
                           "-o",
                           "/rec/s1/capture.mp4",
                           "-a",
                           "a|b",
                           "-s",
                           "2560x1440"}));

    auto one_audio = with_id(RecordingVideoSourceKind::Monitor, "DP-1");
    one_audio.audio_sources = {"default_output"};
    one_audio.video_scale = RecordingVideoScale::R1080;
    auto expected = concat({base(one_audio), {"-a", "default_output", "-s", "1920x1080"}});
    EXPECT_EQ(build_gsr_args("/rec/s1/capture.mp4", one_audio), expected);
}

TEST_F(CaptureArgsTest, GsrTargetsAndRefusals) {
    // The id is left unset, and for this kind "portal" is filled in without asking for a list of
    // screens.
    RecordingConfig portal;
    portal.video_source_kind = RecordingVideoSourceKind::Portal;
    EXPECT_EQ(resolve_video_source(RecorderBackend::GpuScreenRecorder, portal), "portal");

    auto piped = with_id(RecordingVideoSourceKind::Monitor, "DP-1");
    // The bar separates devices in the joined -a value, so a name that contains one is refused and
    // not silently split.
    piped.audio_sources = {"a|b"};
    EXPECT_EQ(build_gsr_args("/o.mp4", piped).error(),
              "Audio source \"a|b\" contains \"|\", which gpu-screen-recorder would read as several devices.");

    RecordingConfig window;
    window.video_source_kind = RecordingVideoSourceKind::Window;
    // No gpu-screen-recorder on PATH: the catalogue fails with the back-end message.
    {
        // The session type decides which back-end message comes back, so it is fixed here and not
        // taken from the machine.
        ScopedEnv session("XDG_SESSION_TYPE", "wayland");
        EXPECT_EQ(resolve_video_source(RecorderBackend::GpuScreenRecorder, window).error(),
                  "Wayland recording needs gpu-screen-recorder to avoid black captures. Install gpu-screen-recorder "
                  "and try again.");
    }
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    // The program now exists, so detection succeeds, but it prints nothing: an empty list gives a
    // different error from a missing recorder.
    bin_.script("gpu-screen-recorder", "exit 0");
    EXPECT_EQ(resolve_video_source(RecorderBackend::GpuScreenRecorder, window).error(), "No display source available");

    // Replaces the silent fake by one that hands its arguments to the fixture script. The shell is
    // named by its full path because PATH holds only the fake folder.
    bin_.script("gpu-screen-recorder", "/bin/sh '" + fixture("fake-gsr.sh").string() + "' \"$@\"");
    // Without an id the window kind is not refused here as it is for ffmpeg; it falls back to a
    // listed display.
    EXPECT_EQ(resolve_video_source(RecorderBackend::GpuScreenRecorder, window), "DP-1");
    auto args = build_gsr_args("/o.mp4", window);
    ASSERT_TRUE(args.has_value()) << args.error();
    // Index 1 is the value that follows -w, the first argument.
    EXPECT_EQ((*args)[1], "DP-1");
}

}  // namespace
