// Saving clips from the replay buffer: labels, folders, the join and the clip's sidecar.
#include <algorithm>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "commands/record/commands.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/save_buffer.hpp"
#include "commands/media/probe.hpp"
#include "support/child_process.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"
#include "common/env_guard.hpp"
#include "commands/media/mkv_join.hpp"
#include "commands/record/capture_clock.hpp"
#include "record/fixtures/library/media_fixtures.hpp"
#include "record/fixtures/tmpfs_mount.hpp"

namespace tarvio {
namespace {
using namespace tarvio::testing;
using Clock = std::chrono::system_clock;

TEST(SaveBufferLabel, KeepsSafeCharactersOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Boss Fight #2 ", "Boss_Fight_-2"},
        {"Boss (Hard)", "Boss_-Hard-"},
        {"\xC3\xA9", "-"},
        {"../x", "---x"},
        {"a\tb", "a-b"},
        {"\xE2\x80\x83x\xE2\x80\x83", "x"},
    };
    for (auto [label, expected] : cases) EXPECT_EQ(record::sanitize_label(label), expected) << label;
    EXPECT_TRUE(std::regex_match(record::sanitize_label("   "), std::regex(R"(save_\d{8}_\d{6})")));
}

TEST(SaveBufferFolder, ExistingNamesGetANumber) {
    TempDir dir;
    auto first = record::create_clip_folder(dir / "saved", "Boss_20260301_182205");
    auto second = record::create_clip_folder(dir / "saved", "Boss_20260301_182205");
    auto third = record::create_clip_folder(dir / "saved", "Boss_20260301_182205");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->filename(), "Boss_20260301_182205");
    EXPECT_EQ(second->filename(), "Boss_20260301_182205_2");
    EXPECT_EQ(third->filename(), "Boss_20260301_182205_3");
}

class SaveBuffer : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "rec";
    fs::path buffer = root / "buffer";
    CommandWorld world{root};
    Clock::time_point now = Clock::now();

    void SetUp() override {
        fs::create_directories(buffer);
        world.recorder.buffer_mode.set(true);
    }

    fs::path segment(int index, int age_secs, VideoSpec spec = {}) {
        fs::path path = buffer / ("segment_00" + std::to_string(index) + ".mkv");
        make_video(path, spec);
        set_mtime(path, now - std::chrono::seconds(age_secs));
        return path;
    }

    // Where a file's own time of its first video key frame lies: the clip's first frame.
    static double first_key_frame(const fs::path& file) { return media::read_part_times(file)->key_frame_secs.front(); }

    static Clock::duration secs(double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    }

    Result<Json> save(std::uint32_t seconds, std::optional<std::string> label = {}) {
        record::SaveBufferArgs args;
        args.seconds = seconds;
        args.label = std::move(label);
        args.combat.zone_name = "The Arena";
        args.combat.segment_outcome = "win";
        args.combat.segment_index = 3;
        return record::save_buffer(args, world.recorder, world.services);
    }
};

TEST_F(SaveBuffer, JoinsTheSegmentsUpToTheNewestAndDescribesTheClipTruly) {
    const fs::path oldest = segment(0, 20);
    segment(1, 10);
    segment(2, 2);  // the newest, written up to the press: it is in the clip too

    auto answer = save(60, "  Boss Fight #2 ");
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    const std::string folder = clip.parent_path().filename().string();
    EXPECT_TRUE(std::regex_match(folder, std::regex(R"(Boss_Fight_-2_\d{8}_\d{6})"))) << folder;
    EXPECT_EQ(clip.parent_path().parent_path(), root / "saved");
    EXPECT_EQ(clip.filename(), folder + ".mkv");
    EXPECT_EQ(names_in(clip.parent_path()), (std::vector<std::string>{folder + ".mkv", "recording.tarvio.json"}));
    const double length = probe_duration(clip);
    EXPECT_NEAR(length, 6.0, 0.3);

    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    EXPECT_DOUBLE_EQ(sidecar["duration_secs"].get<double>(), *media::probe(clip).duration);
    // Without a capture clock a segment is dated from its last write and its length; the clip
    // begins with the first part's first key frame.
    const double first_length = *media::probe(oldest).duration;
    const auto first_frame = now - std::chrono::seconds(20) - secs(first_length) + secs(first_key_frame(oldest));
    EXPECT_EQ(sidecar["started_at_iso"], rfc3339_utc(first_frame));
    EXPECT_EQ(sidecar["segment_count"], 1);
    EXPECT_EQ(sidecar["zone_name"], "The Arena");
    EXPECT_EQ(sidecar["segment_outcome"], "win");
    EXPECT_EQ(sidecar["segment_index"], 3);
    EXPECT_FALSE(sidecar.contains("zone_id"));
    EXPECT_TRUE(world.admitted.is_admitted(clip));
    // The buffer is only read.
    EXPECT_EQ(names_in(buffer), (std::vector<std::string>{"segment_000.mkv", "segment_001.mkv", "segment_002.mkv"}));
}

// Just after a cut the capture has opened the next segment, whose time can be older than the
// last write to the segment it just finished: the numbers decide which one is still being written.
TEST_F(SaveBuffer, TheSegmentJustOpenedIsTheActiveOneEvenWhenItsTimeIsOlder) {
    segment(0, 20);
    segment(1, 1);
    write_file(buffer / "segment_002.mkv", "");
    set_mtime(buffer / "segment_002.mkv", now - std::chrono::seconds(3));

    auto answer = save(60);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NEAR(probe_duration(fs::path(answer->get<std::string>())), 4.0, 0.3);
}

// The muxer writes nothing to a new segment until its first cluster, several seconds in, so the
// file keeps its creation time: while the capture runs, the highest number is still the one written.
TEST_F(SaveBuffer, WhileTheCaptureRunsTheNewestSegmentIsNeverJoinedHoweverOldItsTime) {
    auto capture = ChildProcess::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(capture) << capture.error();
    world.recorder.child.set(*capture);
    segment(0, 20);
    segment(1, 9);
    write_file(buffer / "segment_002.mkv", "");
    set_mtime(buffer / "segment_002.mkv", now - std::chrono::seconds(8));

    auto answer = save(60);
    (void)(*capture)->kill();
    (*capture)->wait();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NEAR(probe_duration(fs::path(answer->get<std::string>())), 4.0, 0.3);
}

// A clip begins at the last key frame at or before the asked start, not with the whole segment
// that holds that moment.
TEST_F(SaveBuffer, AClipBeginsAtTheKeyFrameBeforeTheAskedStart) {
    const fs::path oldest = segment(0, 12, {.seconds = 10});
    const fs::path newest = segment(1, 2, {.seconds = 10});
    // Dated from the moment they are ready, however long ffmpeg took to make them.
    now = Clock::now();
    set_mtime(oldest, now - std::chrono::seconds(12));
    set_mtime(newest, now - std::chrono::seconds(2));

    const auto before = Clock::now();
    auto answer = save(15);
    const auto after = Clock::now();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    // The asked start lies some 7 s into the first segment (the press came between before and
    // after); a key frame comes every second. The clip begins with one of them, the last at or
    // before the asked start.
    const auto zero = now - std::chrono::seconds(12) - secs(probe_duration(oldest));
    const std::vector<double> keys = media::read_part_times(oldest)->key_frame_secs;
    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    const auto chosen = std::find_if(keys.begin(), keys.end(), [&](double key) {
        return sidecar["started_at_iso"] == rfc3339_utc(zero + secs(key));
    });
    ASSERT_NE(chosen, keys.end()) << sidecar["started_at_iso"] << " is no key frame's time";
    EXPECT_LE(zero + secs(*chosen), after - std::chrono::seconds(15));
    ASSERT_NE(chosen + 1, keys.end());
    EXPECT_GT(zero + secs(*(chosen + 1)), before - std::chrono::seconds(15));
    EXPECT_NEAR(probe_duration(clip), probe_duration(oldest) - *chosen + 10.0, 0.05);
    EXPECT_DOUBLE_EQ(sidecar["duration_secs"].get<double>(), *media::probe(clip).duration);
}

// With the capture's clock each segment is dated by its first frame's grab. A segment whose
// frames all lie before the asked start is left out although it was written after it.
TEST_F(SaveBuffer, TheCaptureClockDatesTheClipAndLeavesOutSegmentsThatEndBeforeTheStart) {
    const fs::path first = segment(0, 0, {.seconds = 10});
    const fs::path second = segment(1, 0, {.seconds = 10});
    segment(2, 0, {.seconds = 2});
    // The capture began 30.2 s before the save; its segments begin at 0, 10 and 20 s.
    const auto origin = Clock::now() - std::chrono::milliseconds(30200);
    // Its time zero lies 21 ms before its first frame.
    auto clock = std::make_shared<record::CaptureClock>(origin - std::chrono::milliseconds(21));
    for (int k = 0; k < 3; ++k) {
        clock->read_line(fmt::format(
            "[segment @ 0x5642] segment:'{}' starts with packet stream:0 pts:{} "
            "pts_time:{:.3f} frame:{}",
            (buffer / fmt::format("segment_00{}.mkv", k)).string(), k * 10000 + 21, k * 10.0 + 0.021, k * 100));
    }
    world.recorder.capture_clock.set(clock);
    // Written a little after their last frame, as a capture writes them.
    set_mtime(first, origin + std::chrono::milliseconds(10400));
    set_mtime(second, origin + std::chrono::milliseconds(20400));
    set_mtime(buffer / "segment_002.mkv", Clock::now());

    auto answer = save(20);  // from origin + 10.2 s: inside the second segment
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    auto started = parse_rfc3339(sidecar["started_at_iso"].get<std::string>());
    ASSERT_TRUE(started);
    EXPECT_NEAR(std::chrono::duration<double>(*started - (origin + std::chrono::seconds(10))).count(), 0, 2e-6);
    EXPECT_NEAR(probe_duration(clip),
                probe_duration(second) - first_key_frame(second) + probe_duration(buffer / "segment_002.mkv"), 0.05);
}

TEST_F(SaveBuffer, AHandSaveNamesItsTimeOnce) {
    segment(0, 1);
    auto answer = save(5);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    EXPECT_TRUE(std::regex_match(clip.parent_path().filename().string(), std::regex(R"(save_\d{8}_\d{6})"))) << clip;
    EXPECT_EQ(clip.filename().string(), clip.parent_path().filename().string() + ".mkv");
}

// A save onto a full disk fails in words the user can act on, and leaves no part of itself:
// nothing new is listed as a recording.
TEST_F(SaveBuffer, ASaveOntoAFullDiskLeavesNothingBehind) {
    TmpfsMount disk(dir / "small", "8m");
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    root = dir / "small" / "rec";
    buffer = root / "buffer";
    fs::create_directories(buffer);
    world.recorder.output_dir.set(root.string());
    segment(0, 20, {.seconds = 4, .size = "320x240"});
    segment(1, 2, {.seconds = 4, .size = "320x240"});
    auto listed_before = record::get_recent_recordings(world.recorder);
    ASSERT_TRUE(listed_before) << listed_before.error();
    {
        std::ofstream filler(dir / "small" / "filler", std::ios::binary);
        const std::string block(1 << 16, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }

    auto answer = save(60, "wipe");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Not enough free space to save the clip in " + (root / "saved").string() +
                                  ": No space left on device (os error 28). Free some space and save again.");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root / "saved")) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    auto listed_after = record::get_recent_recordings(world.recorder);
    ASSERT_TRUE(listed_after) << listed_after.error();
    EXPECT_EQ(*listed_after, *listed_before);
}

TEST_F(SaveBuffer, AFailedJoinIsAFailureThatLeavesOnlyFfmpegsDiagnostics) {
    segment(0, 20, {.audio = false});
    // Far longer than a header still on its way: a damaged segment, not one just begun.
    write_file(buffer / "segment_001.mkv", std::string(256 * 1024, 'x'));
    set_mtime(buffer / "segment_001.mkv", now - std::chrono::seconds(10));

    auto answer = save(60, "wipe");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("ffmpeg re-encode also failed: ")) << answer.error();
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(root / "saved")) folder = entry.path();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"concat_error.txt"}));
    const std::string errors = read_file(folder / "concat_error.txt");
    EXPECT_NE(errors.find("--- stream-copy attempt ---\n"), std::string::npos);
    EXPECT_NE(errors.find("\n\n--- re-encode attempt ---\n"), std::string::npos);
}

// A stuck ffmpeg must not hold the command thread: its joins have a time limit, and running
// past it is a failure that keeps the parts.
TEST_F(SaveBuffer, AStuckFfmpegJoinFailsAtItsTimeLimit) {
    const fs::path folder = dir / "clip";
    fs::create_directories(folder);
    write_file(folder / "part_0000.mkv", "not a segment");
    write_file(folder / "part_0001.mkv", "not a segment");
    const fs::path bin = dir / "bin";
    write_file(bin / "ffmpeg", "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    test::EnvGuard path("PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : ""));
    auto joined = record::concat_segments(folder, {"part_0000.mkv", "part_0001.mkv"}, folder / "clip.mkv",
                                          {.ffmpeg_limit = std::chrono::milliseconds(500)});
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message, "ffmpeg re-encode did not finish within 500 ms");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"concat_error.txt", "part_0000.mkv", "part_0001.mkv"}));
    // The limit grows with the clip, from a minute for the shortest.
    EXPECT_EQ(record::join_time_limit(0), std::chrono::seconds(60));
    EXPECT_EQ(record::join_time_limit(600), std::chrono::seconds(60 + 6000));
}

// A stand-in ffmpeg refuses the stream-copy join (the concat demuxer) and runs the real one otherwise;
// the parts differ in frame rate, so the cluster splice refuses them first.
TEST_F(SaveBuffer, AFailedStreamCopyFallsBackToTheReencode) {
    segment(0, 20);
    segment(1, 10, {.rate = 20});
    const auto real = find_program("ffmpeg");
    ASSERT_TRUE(real);
    const fs::path bin = dir / "bin";
    write_file(bin / "ffmpeg",
               "#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = concat ] && { echo 'no concat here' >&2; exit 1; }; done\n"
               "exec " +
                   real->string() + " \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    auto answer = [&] {
        test::EnvGuard path("PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : ""));
        return save(60, "retry");
    }();

    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    EXPECT_NEAR(probe_duration(clip), 4.0, 0.3);
    EXPECT_EQ(names_in(clip.parent_path()),
              (std::vector<std::string>{"concat_error.txt", "recording.tarvio.json", clip.filename().string()}));
    EXPECT_EQ(read_file(clip.parent_path() / "concat_error.txt"), "--- stream-copy attempt ---\nno concat here\n\n");
}

// Parts of different frame rates are joined by ffmpeg, not spliced; the clip is still dated from
// its first frame, not from the end of its first part.
TEST_F(SaveBuffer, AClipJoinedByFfmpegStartsAtItsFirstFrame) {
    const fs::path oldest = segment(0, 20);
    segment(1, 10, {.rate = 20});
    const double first_length = *media::probe(oldest).duration;

    auto answer = save(60);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    const auto first_frame = now - std::chrono::seconds(20) - secs(first_length) + secs(first_key_frame(oldest));
    EXPECT_EQ(sidecar["started_at_iso"], rfc3339_utc(first_frame));
    EXPECT_NEAR(sidecar["duration_secs"].get<double>(), probe_duration(clip), 0.01);
}

// A part of another frame rate has another track entry (and other codec private data), so the
// parts cannot be spliced: ffmpeg joins them, the clip holds both whole, and the log says why the
// save took the slow join.
TEST_F(SaveBuffer, PartsThatCannotBeSplicedAreJoinedByFfmpegAndTheLogSaysWhy) {
    const fs::path first = segment(0, 20);
    const fs::path second = segment(1, 10, {.rate = 20});

    ::testing::internal::CaptureStderr();
    auto answer = save(60, "fallback");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    EXPECT_NEAR(probe_duration(clip), probe_duration(first) + probe_duration(second), 0.15);
    EXPECT_EQ(run_program("ffmpeg", {"-v", "error", "-i", clip.string(), "-f", "null", "-"}), "");
    EXPECT_EQ(names_in(clip.parent_path()),
              (std::vector<std::string>{clip.filename().string(), "recording.tarvio.json"}));
    EXPECT_NE(log.find("[save] the parts were not spliced: part_0001.mkv has other tracks than part_0000.mkv; "
                       "ffmpeg joins them instead\n"),
              std::string::npos)
        << log;
}

TEST_F(SaveBuffer, AnswersWhyNothingWasSaved) {
    segment(0, 20);
    auto nothing = save(0);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "No buffer segments within the last 0s. Try a longer window.");
    EXPECT_FALSE(fs::exists(root / "saved"));

    world.recorder.buffer_mode.set(false);
    auto off = save(60);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Buffer mode is not active. Start a buffered recording first.");

    world.recorder.buffer_mode.set(true);
    world.recorder.output_dir.set((dir / "empty").string());
    auto no_buffer = save(60);
    ASSERT_FALSE(no_buffer);
    EXPECT_EQ(no_buffer.error(), "Buffer folder does not exist yet \u2014 nothing to save.");
}

TEST_F(SaveBuffer, AnOnlyActiveSegmentBecomesTheClip) {
    segment(0, 1);
    auto answer = save(5, "solo");
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    EXPECT_EQ(names_in(clip.parent_path()),
              (std::vector<std::string>{"recording.tarvio.json", clip.filename().string()}));
    EXPECT_NEAR(probe_duration(clip), 2.0, 0.2);
    EXPECT_TRUE(fs::exists(buffer / "segment_000.mkv"));
}

// The capture writes its segment while the player presses Save: the clip holds what was written
// up to the press, with a length and a seek index, and decodes to its end.
TEST_F(SaveBuffer, ASaveDuringTheCaptureHoldsTheSegmentInProgress) {
    LiveCapture capture(buffer, 30);
    ASSERT_TRUE(capture.child);
    world.recorder.child.set(capture.child);
    ASSERT_TRUE(capture.wait_written("segment_000.mkv", 3.0));
    const double written = last_frame_end(buffer / "segment_000.mkv");

    auto answer = save(60, "live");
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    const double length = probe_duration(clip);
    EXPECT_GE(length, written - 0.7);
    EXPECT_TRUE(media::check_seekable(clip));
    EXPECT_EQ(run_program("ffmpeg", {"-v", "error", "-i", clip.string(), "-f", "null", "-"}), "");
    EXPECT_EQ(names_in(clip.parent_path()),
              (std::vector<std::string>{clip.filename().string(), "recording.tarvio.json"}));
    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    EXPECT_DOUBLE_EQ(sidecar["duration_secs"].get<double>(), *media::probe(clip).duration);
    EXPECT_TRUE(fs::exists(buffer / "segment_000.mkv"));
}

// A join that gives a clip without a seek index (here a stand-in ffmpeg writing through a pipe)
// is a failure, and the clip is not kept.
TEST_F(SaveBuffer, AClipAPlayerCannotSeekInIsNotSaved) {
    segment(0, 20);
    segment(1, 10, {.rate = 20});  // refused by the splice
    const auto real = find_program("ffmpeg");
    ASSERT_TRUE(real);
    const fs::path bin = dir / "bin";
    write_file(bin / "ffmpeg", "#!/bin/bash\nout=\"${@: -1}\"; set -- \"${@:1:$#-1}\"\nexec " + real->string() +
                                   " \"$@\" pipe:1 > \"$out\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    auto answer = [&] {
        test::EnvGuard path("PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : ""));
        return save(60, "piped");
    }();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The clip could not be saved: it has no seek index. Nothing was kept.");
    EXPECT_EQ(names_in(root / "saved"), std::vector<std::string>{});
}

// gpu-screen-recorder's replay mode: the fake writes a prepared 12-second replay on SIGUSR1 and
// prints its path, as the real one does.
TEST_F(SaveBuffer, AReplayModeClipIsTheLastSecondsOfTheSavedReplay) {
    const fs::path bin = dir / "bin";
    const fs::path prepared = dir / "prepared.mkv";
    make_video(prepared, {.seconds = 12, .rate = 5});
    write_file(bin / "gpu-screen-recorder",
               "#!/bin/bash\n"
               "out=; prev=; n=0\n"
               "for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
               "trap 'n=$((n+1)); f=\"$out/Replay_$n.mkv\"; cp \"" +
                   prepared.string() +
                   "\" \"$f\"; echo \"$f\"' USR1\n"
                   "trap 'exit 0' INT TERM\n"
                   "while :; do sleep 0.05; done\n");
    fs::permissions(bin / "gpu-screen-recorder", fs::perms::owner_all);
    record::RecordingConfig config;
    config.output_dir = root.string();
    config.video_source_id = "320x240+0+0";
    config.buffer_mode = true;
    auto started = [&] {
        test::EnvGuard path("PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : ""));
        return record::start_recording(config, world.recorder, world.services);
    }();
    ASSERT_TRUE(started) << started.error();

    auto answer = save(4, "replay");
    ASSERT_TRUE(answer) << answer.error();
    const fs::path clip(answer->get<std::string>());
    EXPECT_EQ(clip.parent_path().parent_path(), root / "saved");
    const double length = probe_duration(clip);
    EXPECT_GE(length, 3.5);
    EXPECT_LE(length, 5.5);
    Json sidecar = Json::parse(read_file(clip.parent_path() / "recording.tarvio.json"));
    EXPECT_DOUBLE_EQ(sidecar["duration_secs"].get<double>(), *media::probe(clip).duration);
    EXPECT_EQ(sidecar["backend"], "gpu-screen-recorder");

    // While the capture runs, its own files are refused and the saved clip is readable.
    auto current = record::read_recording_file(std::nullopt, world.recorder, world.services);
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error(), "Cannot upload a recording while it is still in progress.");
    auto in_buffer = record::read_recording_file((buffer / "Replay_1.mkv").string(), world.recorder, world.services);
    ASSERT_FALSE(in_buffer);
    EXPECT_EQ(in_buffer.error(), "Cannot upload a recording while it is still in progress.");
    auto saved = record::read_recording_file(clip.string(), world.recorder, world.services);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->size, fs::file_size(clip));

    auto stopped = record::stop_recording(world.recorder, world.services);
    ASSERT_TRUE(stopped) << stopped.error();
}

}  // namespace
}  // namespace tarvio
