// Upload transcode: the probe's reading, the decision rule, the failure message and real encodes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "commands/record/commands.hpp"
#include "commands/media/media_tools.hpp"
#include "commands/media/probe.hpp"
#include "commands/transcode/transcode.hpp"
#include "record/fixtures/library/media_fixtures.hpp"

namespace tarvio {
namespace {
using namespace tarvio::testing;
using media::ProbeInfo;

// In each row {} means the value must come back unset. A height given as a string, a negative or a
// fraction is passed over, so the second row skips "720", -1 and 1.5 and reads the last stream's
// 720. Duration and bit rate count only as strings: the plain numbers 10 and 6000000 leave them
// unset.
TEST(TranscodeProbe, ReadsHeightDurationAndBitRateByTheirRules) {
    struct Case {
        const char* json;
        std::optional<std::uint32_t> height;
        std::optional<double> duration;
        std::optional<std::uint64_t> bit_rate;
    };
    // The bit rate edge is the 64-bit one: 18446744073709551615 is the largest value that fits,
    // and one more must be unset, not wrapped to 0. The last row shows that text after a complete
    // JSON value spoils the whole reading.
    const Case cases[] = {
        {R"({"streams":[{},{"height":1080}],"format":{"duration":"61.024000","bit_rate":"6000000"}})", 1080, 61.024,
         6000000},
        {R"({"streams":[{"height":"720"},{"height":-1},{"height":1.5},{"height":720}]})", 720, {}, {}},
        {R"({"format":{"bit_rate":"+5"}})", {}, {}, 5},
        {R"({"format":{"bit_rate":"N/A","duration":"N/A"}})", {}, {}, {}},
        {R"({"format":{"bit_rate":"","duration":10}})", {}, {}, {}},
        {R"({"format":{"bit_rate":6000000}})", {}, {}, {}},
        {R"({"format":{"bit_rate":"-1"}})", {}, {}, {}},
        {R"({"format":{"bit_rate":"18446744073709551616"}})", {}, {}, {}},
        {R"({"format":{"bit_rate":"18446744073709551615"}})", {}, {}, 18446744073709551615ull},
        {"not json", {}, {}, {}},
        {"{} trailing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        // The parser has no error result, so unreadable text shows only as three unset values.
        ProbeInfo info = media::parse_probe_output(c.json);
        EXPECT_EQ(info.height, c.height) << c.json;
        // Exact comparison of doubles holds because the text 61.024000 and the literal 61.024
        // round to the same double.
        EXPECT_EQ(info.duration, c.duration) << c.json;
        EXPECT_EQ(info.bit_rate, c.bit_rate) << c.json;
    }
}

TEST(TranscodeRule, ClampsSettingsAndDecidesByHeightAndBitRate) {
    // Unset arguments take the defaults; given ones are pulled into 18 to 32 for crf, 360 to 2160
    // for height and 64 to 320 for audio.
    auto defaults = transcode::transcode_settings({}, {}, {});
    EXPECT_EQ(defaults.crf, 26u);
    EXPECT_EQ(defaults.max_height, 1080u);
    EXPECT_EQ(defaults.audio_bitrate_kbps, 128u);
    auto low = transcode::transcode_settings(10, 100, 10);
    EXPECT_EQ(low.crf, 18u);
    EXPECT_EQ(low.max_height, 360u);
    EXPECT_EQ(low.audio_bitrate_kbps, 64u);
    auto high = transcode::transcode_settings(40, 5000, 500);
    EXPECT_EQ(high.crf, 32u);
    EXPECT_EQ(high.max_height, 2160u);
    EXPECT_EQ(high.audio_bitrate_kbps, 320u);
    // The arguments are checked by position, so adding or moving one before index 14 breaks these
    // lines even if ffmpeg would still accept the command.
    auto args = transcode::transcode_args("/in.mkv", high, "/out.mp4");
    // The min keeps a video lower than the limit at its own height, and -2 lets ffmpeg choose an
    // even width that keeps the aspect ratio. The inner quotes stop the comma from ending the
    // filter.
    EXPECT_EQ(args[4], "scale=-2:'min(2160,ih)'");
    EXPECT_EQ(args[10], "32");
    EXPECT_EQ(args[14], "320k");

    // The arguments are the probe's height, duration and bit rate, then the file size in bytes and
    // the maximum height. Both limits are inclusive: 8,000,000 bit/s passes and one more does not.
    EXPECT_TRUE(transcode::fits_for_upload({1080, {}, 8'000'000}, 0, 1080));
    EXPECT_FALSE(transcode::fits_for_upload({1080, {}, 8'000'001}, 0, 1080));
    EXPECT_FALSE(transcode::fits_for_upload({1081, {}, 1}, 0, 1080));
    // With no reported rate it is worked out from the size: 8,000,000 bytes times 8 over 10
    // seconds.
    EXPECT_TRUE(transcode::fits_for_upload({720, 10.0, {}}, 8'000'000, 1080));  // 6.4 Mbit/s estimated
    // A zero duration gives no estimate, and an unknown rate or height means the file does not
    // fit.
    EXPECT_FALSE(transcode::fits_for_upload({720, 0.0, {}}, 1, 1080));          // rate unknown
    EXPECT_FALSE(transcode::fits_for_upload({{}, {}, 1}, 1, 1080));             // height unknown
    // A reported rate of 0 is still a reported one, so the size is not consulted.
    EXPECT_EQ(transcode::effective_bit_rate({{}, {}, 0}, 100), 0u);
    // A name that is only a leading dot and letters has no extension to std::filesystem, so it is
    // kept whole; a.b.mkv loses just its last part.
    EXPECT_EQ(transcode::upload_copy_path("/r/.mkv"), "/r/uploads/.mkv.review.mp4");
    EXPECT_EQ(transcode::upload_copy_path("/r/a.b.mkv"), "/r/uploads/a.b.review.mp4");
    EXPECT_EQ(transcode::upload_copy_path("/r/clip"), "/r/uploads/clip.review.mp4");
}

TEST(TranscodeRule, FfmpegFailureMessageUsesTheLastLineOrTheStatus) {
    struct Case {
        const char* stderr_text;
        const char* message;
    };
    // Blank output falls back to the status, but "first\n\n" is not blank: its last line is empty,
    // so the message ends after the colon. A carriage return is dropped at a line's end and does
    // not split a line, and an invalid UTF-8 byte becomes U+FFFD.
    const Case cases[] = {
        {"", "ffmpeg exited with status exit status: 1"},
        {" \n\t", "ffmpeg exited with status exit status: 1"},
        {"first\nlast\n", "ffmpeg failed: last"},
        {"first\nlast", "ffmpeg failed: last"},
        {"first\n\n", "ffmpeg failed: "},
        {"line\r\n", "ffmpeg failed: line"},
        {"frame=1\rframe=2\n", "ffmpeg failed: frame=1\rframe=2"},
        {"bad \xff byte\n", "ffmpeg failed: bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        // A wait status holds the exit code in its second byte, so 1 << 8 is a normal exit with
        // code 1.
        CapturedRun run{1 << 8, "", c.stderr_text, false};
        EXPECT_EQ(media::ffmpeg_failure_message(run), c.message) << c.stderr_text;
    }
}

// The members depend on each other in declaration order: root is built from dir, and world from
// root.
class TranscodeCommand : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "rec";
    CommandWorld world{root};

    Result<Json> transcode(const fs::path& input, std::optional<std::uint32_t> max_height = {}) {
        // The method's own name does not hide the namespace, because a name before :: is looked up
        // only among namespaces, types and templates.
        return transcode::transcode_for_upload(input.string(), {}, max_height, {}, world.page_paths(), world.services);
    }
};

TEST_F(TranscodeCommand, ScalesATallHighRateRecordingIntoUploads) {
    const fs::path input = root / "recording_1" / "match.mkv";
    // The height of 1080 is above the 720 asked for below, which alone rules out answering with
    // the input.
    make_video(input, {.seconds = 2, .size = "1920x1080", .rate = 10, .bit_rate = "20M"});

    auto answer = transcode(input, 720);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path copy = root / "recording_1" / "uploads" / "match.review.mp4";
    EXPECT_EQ((*answer)["output_path"], copy.string());
    EXPECT_EQ((*answer)["transcoded"], true);
    EXPECT_EQ((*answer)["output_size_bytes"], fs::file_size(copy));
    EXPECT_EQ(video_height(copy), 720);
    // The exact listing also proves that no partial or temporary file stays beside the copy.
    EXPECT_EQ(names_in(copy.parent_path()), std::vector<std::string>{"match.review.mp4"});
    EXPECT_TRUE(world.admitted.is_admitted(copy));
}

// A recording at a varying rate (here a second's frames 5 to 14 missing each second) keeps its
// frames and their times; none are repeated to fill a constant rate.
TEST_F(TranscodeCommand, AVariableRateRecordingKeepsItsFrames) {
    const fs::path input = root / "recording_2" / "gaps.mkv";
    fs::create_directories(input.parent_path());
    // The filter drops frames 5 to 14 of every 20, so 30 of the 60 frames remain, and vfr keeps
    // the gaps in the source.
    run_program("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=20:d=3", "-vf",
                           "select='not(between(mod(n\\,20)\\,5\\,14))'", "-fps_mode", "vfr", "-c:v", "libx264",
                           "-preset", "ultrafast", input.string()});
    auto frame_times = [](const fs::path& file) {
        return run_program("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                       "-of", "csv=p=0", file.string()});
    };
    auto answer = transcode(input, 360);
    ASSERT_TRUE(answer) << answer.error();
    // This must stop the test: an unchanged answer would name the input, and the last check would
    // compare the file with itself.
    ASSERT_EQ((*answer)["transcoded"], true);
    const std::string times = frame_times(input);
    EXPECT_LT(std::count(times.begin(), times.end(), '\n'), 40);  // of 60 at a constant rate
    EXPECT_EQ(frame_times((*answer)["output_path"].get<std::string>()), times);
}

TEST_F(TranscodeCommand, AnswersASmallLowRateRecordingUnchanged) {
    const fs::path input = root / "clip.mkv";
    make_video(input, {.seconds = 1, .size = "1280x720", .rate = 5, .bit_rate = "500k"});

    // No maximum is given, so the default of 1080 applies and 720 lines at about 500 kbit/s fit.
    auto answer = transcode(input);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        answer->dump(),
        Json({{"output_path", input.string()}, {"output_size_bytes", fs::file_size(input)}, {"transcoded", false}})
            .dump());
    EXPECT_FALSE(fs::exists(root / "uploads"));
}

TEST_F(TranscodeCommand, FailedEncodeLeavesNoCopyAndRefusesFilesOutsideTheRule) {
    const fs::path broken = root / "broken.mkv";
    // The file exists inside the root, so it passes the path checks and fails only in ffmpeg.
    write_file(broken, "not a video");
    auto answer = transcode(broken);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("ffmpeg failed: ")) << answer.error();
    EXPECT_TRUE(names_in(root / "uploads").empty());

    auto missing = transcode(root / "gone.mkv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "File does not exist: " + (root / "gone.mkv").string());
    // A folder gets the same message as a missing file.
    auto folder = transcode(root);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "File does not exist: " + root.string());

    // This path is in the temporary folder but beside the recording root, not under it.
    const fs::path outside = dir / "elsewhere" / "x.mkv";
    write_file(outside, "x");
    auto refused = transcode(outside);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("only files in the Tarvio recording directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(outside.parent_path() / "uploads"));
}

}  // namespace
}  // namespace tarvio
