// Clip export and remux: argument rules, the file rule, temporary outputs and real stream copies.
#include <thread>

#include <gtest/gtest.h>

#include "commands/export/export.hpp"
#include "commands/media/output_slot.hpp"
#include "commands/record/commands.hpp"
#include "record/fixtures/library/media_fixtures.hpp"

namespace tarvio {
namespace {
using namespace tarvio::testing;

// The argument list is compared whole and in order because ffmpeg applies options to the file
// named after them: -ss and -protocol_whitelist act on the input, -t and -c copy on the output.
TEST(ExportRule, WritesStartAndLengthWithThreeDecimals) {
    struct Case {
        double start, length;
        const char* start_text;
        const char* length_text;
    };
    // A negative start becomes 0.000. 12.3456 rounds up to 12.346 and 0.0004 rounds down to 0.000.
    // 1.0005 gives 1.000 because the nearest double lies just below it.
    const Case cases[] = {
        {-3.5, 10, "0.000", "10.000"}, {12.3456, 0.0004, "12.346", "0.000"}, {1.0005, 2.5, "1.000", "2.500"}};
    for (const Case& c : cases) {
        auto args = clip_export::export_args(c.start, c.length, "/in.mkv", "file", "/out.mkv");
        EXPECT_EQ(args, (std::vector<std::string>{"-y", "-ss", c.start_text, "-protocol_whitelist", "file", "-i",
                                                  "/in.mkv", "-t", c.length_text, "-c", "copy", "/out.mkv"}));
    }
    EXPECT_TRUE(clip_export::is_service_storage_url("https://api.tarvio.app/storage/videos/a.mp4"));
    // Near misses, each wrong in one way: no name after the folder, a longer host name that begins
    // the same, another path, plain http, a leading space, another scheme.
    for (const char* other :
         {"https://api.tarvio.app/storage/", "https://api.tarvio.app.evil/storage/x", "https://api.tarvio.app/api/x",
          "http://api.tarvio.app/storage/x", " https://api.tarvio.app/storage/x", "file:///etc/passwd"}) {
        EXPECT_FALSE(clip_export::is_service_storage_url(other)) << other;
    }
    EXPECT_TRUE(clip_export::is_remuxable_extension("clip.MKV"));
    EXPECT_TRUE(clip_export::is_remuxable_extension("a.b.aVi"));
    // Only what follows the last dot counts, in any case. A leading dot starts a name, not an
    // extension, and mp4 and webm need no remux.
    for (const char* other : {"clip.mp4", "clip.webm", "clip", ".mkv", "clip.mkv.part"}) {
        EXPECT_FALSE(clip_export::is_remuxable_extension(other)) << other;
    }
}

// Member order matters: root is built from dir and world from root, and C++ initialises members as
// declared. Destruction runs the other way, so dir is the last of the three to go. GoogleTest
// builds a new fixture for each test, so no test sees another's files.
class ExportCommands : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "rec";
    CommandWorld world{root};

    // page_paths() is asked for on each call, so a test can admit a folder first and export into
    // it afterwards.
    Result<Json> export_clip(const std::string& input, double start, double length, const fs::path& output) {
        return clip_export::export_clip(input, start, length, output.string(), world.page_paths(), world.services);
    }
    Result<Json> remux(const fs::path& input) {
        return clip_export::remux_to_mp4(input.string(), world.page_paths(), world.services);
    }
};

TEST_F(ExportCommands, CutsFromZeroByStreamCopyIntoAPickedPath) {
    const fs::path input = root / "session" / "long.mkv";
    // mpeg4 video: a re-encode into .mkv would pick H.264, so the codec shows the copy.
    make_video(input, {.seconds = 14, .size = "96x64", .rate = 5, .audio = false, .video_codec = "mpeg4"});
    const fs::path picked = dir / "exports";
    fs::create_directories(picked);
    // This folder lies outside root, so it has to be admitted before the export. The next test
    // shows the same kind of path refused without this step.
    world.admitted.admit(picked);
    // The folder "new" does not exist yet, so the export has to create it.
    const fs::path output = picked / "new" / "cut.mkv";

    auto answer = export_clip(input.string(), -3.5, 10, output);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(output.string()));
    EXPECT_EQ(video_codec(output), "mpeg4");
    // A start of -3.5 is moved to zero without shortening the clip: 10 seconds come out, not 6.5.
    // Half a second of slack is left because a stream copy cuts at whole packets.
    EXPECT_NEAR(probe_duration(output), 10.0, 0.5);
    // The finished clip stands alone, with no temporary file beside it.
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"cut.mkv"});
}

TEST_F(ExportCommands, ChecksArgumentsAndTheFileRuleBeforeRunningFfmpeg) {
    const fs::path input = root / "a.mkv";
    // One byte is enough for the rows that are refused early, and it makes ffmpeg fail in the last
    // part of the test.
    write_file(input, "x");
    const fs::path out = root / "out.mkv";
    struct Case {
        std::string input;
        double length;
        fs::path output;
        std::string message_start;
    };
    // The first row breaks two rules, a blank input and a zero length, and the answer names the
    // input, which shows the order of the checks. The web addresses fail the storage rule by
    // scheme or by host and get the same refusal as a local file outside the allowed folders.
    const Case cases[] = {
        {"  ", 0, out, "input_url is required"},
        {input.string(), 0, out, "duration must be positive"},
        {input.string(), -1, out, "duration must be positive"},
        {(dir / "secret.mkv").string(), 1, out, "Tarvio may not use "},
        {"http://api.tarvio.app/storage/x.mp4", 1, out, "Tarvio may not use "},
        {"https://example.com/storage/x.mp4", 1, out, "Tarvio may not use "},
        {input.string(), 1, dir / "not-picked" / "out.mkv", "Tarvio may not use "},
    };
    for (const Case& c : cases) {
        auto answer = export_clip(c.input, 0, c.length, c.output);
        ASSERT_FALSE(answer) << c.input;
        // Only the start of the message is compared, so the rest can vary with the path.
        EXPECT_TRUE(answer.error().starts_with(c.message_start)) << answer.error();
    }
    // The refusal has to come before the output's parent folder is created.
    EXPECT_FALSE(fs::exists(dir / "not-picked"));

    // ffmpeg failing on a broken input: its status, and nothing left at the output.
    auto broken = export_clip(input.string(), 0, 1, out);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "ffmpeg exited with status exit status: 1");
    EXPECT_EQ(names_in(root), std::vector<std::string>{"a.mkv"});
}

TEST_F(ExportCommands, RefusesAnOutputThatIsItsOwnSourceAndLeavesTheRecordingAlone) {
    const fs::path input = root / "saved" / "Boss_1" / "Boss_1.mkv";
    make_video(input, {.seconds = 4, .size = "96x64", .rate = 5, .audio = false});
    const std::string before = read_file(input);
    fs::create_directory_symlink(root / "saved", root / "by-link");
    fs::create_hard_link(input, root / "second-name.mkv");
    // Four names for one file: the plain path, a detour through "..", a linked folder and a hard
    // link. Comparing path text would catch only the first, and resolving links would still miss
    // the last, so the check has to go by the identity of the file itself.
    const fs::path same_file[] = {
        input,
        root / "saved" / "Boss_1" / ".." / "Boss_1" / "Boss_1.mkv",
        root / "by-link" / "Boss_1" / "Boss_1.mkv",
        root / "second-name.mkv",
    };
    for (const fs::path& output : same_file) {
        auto answer = export_clip(input.string(), 1, 2, output);
        ASSERT_FALSE(answer) << output;
        EXPECT_TRUE(answer.error().starts_with("The clip cannot be saved over the video it is cut from"))
            << answer.error();
    }
    // Contents are compared because a recording replaced by its own clip would still exist under
    // the same name.
    EXPECT_EQ(read_file(input), before);
    EXPECT_EQ(names_in(input.parent_path()), std::vector<std::string>{"Boss_1.mkv"});

    // The same source into a file of its own is cut as usual.
    auto cut = export_clip(input.string(), 1, 2, input.parent_path() / "Boss_1-cut.mkv");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_NEAR(probe_duration(input.parent_path() / "Boss_1-cut.mkv"), 2.0, 0.5);
}

TEST_F(ExportCommands, RemuxWritesTheMp4OnceAndAnswersItAfterwards) {
    const fs::path input = root / "clip.MKV";
    make_video(input, {.seconds = 1});
    // A file left by an interrupted run does not count as done.
    write_file(root / ".clip.mp4.partial", "truncated");

    auto first = remux(input);
    ASSERT_TRUE(first) << first.error();
    // Comparing the dumped text also fails on an additional or missing key.
    EXPECT_EQ(first->dump(), Json({{"output_path", (root / "clip.mp4").string()}, {"remuxed", true}}).dump());
    // ffprobe reports its MOV and MP4 reader under this one joined name, so an .mp4 file shows up
    // as the full list.
    EXPECT_EQ(probe_json(root / "clip.mp4")["format"]["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"clip.MKV", "clip.mp4"}));
    // The new file is admitted as part of the remux, with no separate step by the caller.
    EXPECT_TRUE(world.admitted.is_admitted(root / "clip.mp4"));

    // The second call finds the finished MP4 and answers with its path. The flag tells the caller
    // that nothing was written this time.
    auto second = remux(input);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["remuxed"], false);
    EXPECT_EQ((*second)["output_path"], (root / "clip.mp4").string());

    // Names that need no remux come back unchanged. A single "x" is not a video, yet the call
    // succeeds, so the answer does not depend on ffmpeg accepting the contents.
    for (const char* name : {"other.mp4", "other.webm", "noext"}) {
        write_file(root / name, "x");
        auto same = remux(root / name);
        ASSERT_TRUE(same) << same.error();
        EXPECT_EQ(same->dump(), Json({{"output_path", (root / name).string()}, {"remuxed", false}}).dump());
    }
    auto missing = remux(root / "gone.mkv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "File does not exist: " + (root / "gone.mkv").string());
}

TEST_F(ExportCommands, RemuxTakesANameOfItsOwnBesideAnotherVideoOfTheSameName) {
    const fs::path picked = dir / "Downloads" / "pov.mkv";
    make_video(picked, {.seconds = 3});
    // Someone else's MP4s of the same stem: another length, and the same length in another size.
    make_video(dir / "Downloads" / "pov.mp4", {.seconds = 5});
    // Matching length is not enough to take an existing MP4 for the remux of this source: this one
    // also runs 3 seconds but has another picture size. With pov.mp4 and pov_2.mp4 both taken, the
    // next free name is pov_3.mp4.
    make_video(dir / "Downloads" / "pov_2.mp4", {.seconds = 3, .size = "320x180"});
    const std::string theirs = read_file(dir / "Downloads" / "pov.mp4");
    world.admitted.remember(picked);

    auto first = remux(picked);
    ASSERT_TRUE(first) << first.error();
    const fs::path own = dir / "Downloads" / "pov_3.mp4";
    EXPECT_EQ(first->dump(), Json({{"output_path", own.string()}, {"remuxed", true}}).dump());
    EXPECT_NEAR(probe_duration(own), 3.0, 0.2);
    EXPECT_EQ(read_file(dir / "Downloads" / "pov.mp4"), theirs);
    // The remux of a file kept across runs is kept too, so the linked copy plays after a restart.
    EXPECT_TRUE(world.admitted.is_remembered(own));

    // The earlier result has to be recognised under its numbered name. Otherwise each call would
    // add another copy, pov_4.mp4 next.
    auto again = remux(picked);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), Json({{"output_path", own.string()}, {"remuxed", false}}).dump());
    // Number 1 adds no suffix, and 2 puts _2 after the stem. Only the last extension is replaced,
    // so "a.b" stays whole.
    EXPECT_EQ(clip_export::remux_name(root / "a.b.mkv", 1), root / "a.b.mp4");
    EXPECT_EQ(clip_export::remux_name(root / "a.b.mkv", 2), root / "a.b_2.mp4");
}

TEST_F(ExportCommands, FailedRemuxLeavesNoMp4AndParallelRunsDoNotRace) {
    // The .avi name passes the extension check, so it is ffmpeg that rejects the contents.
    write_file(root / "broken.avi", "not a video");
    auto broken = remux(root / "broken.avi");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("ffmpeg failed: ")) << broken.error();
    EXPECT_EQ(names_in(root), std::vector<std::string>{"broken.avi"});

    const fs::path input = root / "race.mkv";
    make_video(input, {.seconds = 2});
    // One slot per thread, sized beforehand. The threads write to separate elements and the vector
    // does not grow while they run, so the answers need no lock.
    std::vector<Result<Json>> answers(4);
    std::vector<std::thread> runs;
    for (auto& answer : answers) runs.emplace_back([&] { answer = remux(input); });
    // All threads are joined before the answers are read and before any ASSERT can leave the test.
    for (auto& run : runs) run.join();
    int written = 0;
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer) << answer.error();
        written += (*answer)["remuxed"].get<bool>();
    }
    // Exactly one of the four calls did the work. The other three also succeeded, with remuxed
    // false, so they were given the file the first one made.
    EXPECT_EQ(written, 1);
    EXPECT_NEAR(probe_duration(root / "race.mp4"), 2.0, 0.2);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"broken.avi", "race.mkv", "race.mp4"}));
}

}  // namespace
}  // namespace tarvio
