// The recordings library walk, the containment rule and the file commands.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "commands/record/commands.hpp"
#include "commands/record/file_records.hpp"
#include "commands/record/library.hpp"
#include "commands/record/page_files.hpp"
#include "common/env_guard.hpp"
#include "record/fixtures/library/media_fixtures.hpp"

namespace tarvio {
namespace {
using namespace tarvio::testing;
using Clock = std::chrono::system_clock;

// A plain text prefix check would let the third case through, because "/videos/rec2/b.mkv" begins
// with the characters "/videos/rec". The root counts as within itself, while its parent does not.
TEST(LibraryRule, ContainmentGoesByWholeComponents) {
    EXPECT_TRUE(record::is_within("/videos/rec", "/videos/rec"));
    EXPECT_TRUE(record::is_within("/videos/rec", "/videos/rec/a/b.mkv"));
    EXPECT_FALSE(record::is_within("/videos/rec", "/videos/rec2/b.mkv"));
    EXPECT_FALSE(record::is_within("/videos/rec", "/videos"));
}

// Members are initialised in the order they are declared, so dir must stay ahead of root, and root
// ahead of world, which is built from it.
class Library : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "rec";
    CommandWorld world{root};

    // The content is always the five bytes of "video", which the size checks further down count
    // on. The age is taken off the current time, so a larger age means an older recording and a
    // negative one gives a time in the future.
    void recording(const fs::path& path, int age_secs) {
        write_file(path, "video");
        set_mtime(path, Clock::now() - std::chrono::seconds(age_secs));
    }
};

// Exactly twelve files qualify: top.mkv, one segment, one clip, kept.webm and eight .MOV files.
// The files that must stay out have age 0, newer than all twelve, so one let in by mistake would
// come first in the answer and push out the oldest, segment_007.MOV.
TEST_F(Library, ListsTheTwelveNewestAndSkipsBufferFoldersAndCopies) {
    recording(root / "top.mkv", 1);
    recording(root / "recording_a" / "segment_000.mkv", 2);
    // The upload transcode and the remux of a recording are copies, no captures of their own.
    recording(root / "recording_a" / "uploads" / "segment_000.review.mp4", 0);
    // Only its neighbour segment_000.mkv makes this .mp4 a copy; without a source of the same stem
    // beside it, it would be listed as a recording.
    recording(root / "recording_a" / "segment_000.mp4", 0);
    recording(root / "saved" / "Boss_1" / "Boss_1.mkv", 4);
    // The skipped folder name is compared with its case: "Buffer" is an ordinary session folder,
    // while "buffer" is left out directly under the root and also deeper inside recording_a.
    recording(root / "Buffer" / "kept.webm", 5);
    // Ages 10 to 17 rise with the index, so the expected order is the index order. The capital
    // extension shows that the supported types are matched without regard to case.
    for (int i = 0; i < 8; ++i) recording(root / "recording_b" / ("segment_00" + std::to_string(i) + ".MOV"), 10 + i);
    recording(root / "buffer" / "segment_000.mkv", 0);
    recording(root / "recording_a" / "buffer" / "deep.mkv", 0);
    write_file(root / "recording_a" / "recording.tarvio.json",
               R"({"started_at_iso":"2026-03-01T18:22:05+00:00","duration_secs":30.0})");
    write_file(root / "recording_a" / "segments.ffconcat", "ffconcat version 1.0");
    // A link back up the tree must not make the walk loop.
    fs::create_directory_symlink(root, root / "recording_a" / "loop");

    auto answer = record::get_recent_recordings(world.recorder);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 12u);
    std::vector<std::string> names;
    for (const Json& entry : *answer) names.push_back(entry["file_name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"top.mkv", "segment_000.mkv", "Boss_1.mkv", "kept.webm", "segment_000.MOV",
                                        "segment_001.MOV", "segment_002.MOV", "segment_003.MOV", "segment_004.MOV",
                                        "segment_005.MOV", "segment_006.MOV", "segment_007.MOV"}));
    // The session name is the first folder below the root, not the one that holds the file:
    // saved/Boss_1/Boss_1.mkv answers "saved". A file directly in the root has no such folder and
    // answers null.
    EXPECT_TRUE((*answer)[0]["session_name"].is_null());
    EXPECT_EQ((*answer)[1]["session_name"], "recording_a");
    EXPECT_EQ((*answer)[1]["started_at_iso"], "2026-03-01T18:22:05+00:00");
    EXPECT_EQ((*answer)[1]["duration_secs"], 30.0);
    EXPECT_EQ((*answer)[2]["session_name"], "saved");
    EXPECT_EQ((*answer)[3]["session_name"], "Buffer");
    // Without a sidecar beside the recording the key is left out altogether, unlike session_name,
    // which is present and null.
    EXPECT_FALSE((*answer)[0].contains("started_at_iso"));
}

TEST(LibraryRule, CopiesTheCoreMadeAreKnownByTheirNames) {
    struct Case {
        const char* folder;
        const char* name;
        std::vector<std::string> siblings;
        bool copy;
    };
    // An .mp4 is a copy when another container with its stem, in either case, lies beside it, or
    // when its stem is that one plus a number as in clip_2. "_02" and "_x" are not such numbers,
    // and a .webm beside an .mkv is a recording. The .review.mp4 ending counts only inside
    // "uploads", and a hidden name counts only with .partial.mp4.
    const Case cases[] = {
        {"saved", "clip.mp4", {"clip.mkv"}, true},
        {"saved", "clip.mp4", {"clip.MKV"}, true},
        {"saved", "clip.mp4", {"clip.avi"}, true},
        {"Downloads", "clip_2.mp4", {"clip.mkv", "clip.mp4"}, true},
        {"Downloads", "clip_02.mp4", {"clip.mkv"}, false},
        {"Downloads", "clip_x.mp4", {"clip.mkv"}, false},
        {"recording_a", "capture.mp4", {"recording.tarvio.json"}, false},
        {"recording_a", "segment_000.webm", {"segment_000.mkv"}, false},
        {"uploads", "segment_000.review.mp4", {}, true},
        {"recording_a", "segment_000.review.mp4", {}, false},
        {"uploads", "segment_000.mp4", {}, false},
        {"saved", ".clip.partial.mp4", {}, true},
        {"saved", ".clip.mp4", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = c.siblings;
        // The judged file joins its own siblings, as it would in a real folder listing. An .mp4
        // must therefore not count as its own source, or capture.mp4 with nothing but a sidecar
        // beside it would be taken for a copy.
        names.push_back(c.name);
        EXPECT_EQ(record::is_copy_made_by_the_core(c.folder, c.name, record::remux_source_stems(names)), c.copy)
            << c.folder << "/" << c.name;
    }
}

// The library walk done whole, every time: what the kept listings must answer after any change.
std::vector<std::string> newest_by_a_whole_walk(const fs::path& root) {
    struct Found {
        std::int64_t modified_ms;
        std::string path;
    };
    std::vector<Found> found;
    std::vector<fs::path> stack{root};
    // Folders are remembered by device and inode, because a path differs each time a link is
    // followed. stat follows links, so a link and its target give the same pair and the folder is
    // walked once, which also ends any loop.
    std::set<std::pair<dev_t, ino_t>> walked;
    const auto folder_id = [](const fs::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return std::pair{status.st_dev, status.st_ino};
    };
    walked.insert(folder_id(root));
    while (!stack.empty()) {
        const fs::path folder = stack.back();
        stack.pop_back();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Whether a file is a copy depends on its neighbours, so the whole folder is listed before
        // any name in it is judged.
        const auto stems = record::remux_source_stems(names);
        for (const std::string& name : names) {
            const fs::path path = folder / name;
            if (fs::is_directory(path)) {
                if (name != "buffer" && walked.insert(folder_id(path)).second) stack.push_back(path);
                continue;
            }
            // is_regular_file follows links, and so does the stat below: a linked recording is
            // found under the link's path but with its target's time.
            if (!fs::is_regular_file(path) || !record::is_supported_recording_file(path) ||
                record::is_copy_made_by_the_core(folder.filename().string(), name, stems))
                continue;
            struct stat status {};
            ::stat(path.c_str(), &status);
            found.push_back({record::epoch_ms(status.st_mtim), path.string()});
        }
    }
    // Recordings of equal time keep the order in which this walk met them, which follows from the
    // directory listing and the last-in, first-out stack. Changing the walk order here can change
    // the expected answer wherever two times are equal.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified_ms > b.modified_ms; });
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < found.size() && i < 12; ++i) paths.push_back(found[i].path);
    return paths;
}

// One world serves all the changes, so what it kept from earlier answers is put to the test each
// time. At the start 18 files qualify, more than the twelve answered: top.mkv, the two segments
// and Boss_0 to Boss_8 (ages 200 to 280) get in, while the older clips and the linked file (age
// 500) wait outside.
TEST_F(Library, KeptListingsAnswerWhatAWholeWalkFindsAfterEachChange) {
    const fs::path outside = dir / "elsewhere" / "target.mkv";
    recording(root / "top.mkv", 100);
    recording(root / "recording_a" / "segment_000.mkv", 90);
    recording(root / "recording_a" / "segment_001.mkv", 80);
    write_file(root / "recording_a" / "recording.tarvio.json", R"({"started_at_iso":"2026-03-01T18:22:05+00:00"})");
    for (int i = 0; i < 14; ++i) {
        const std::string name = "Boss_" + std::to_string(i);
        recording(root / "saved" / name / (name + ".mkv"), 200 + 10 * i);
    }
    recording(root / "buffer" / "segment_000.mkv", 0);
    recording(outside, 500);
    fs::create_symlink(outside, root / "recording_a" / "linked.mkv");

    // Taken once, so that the later stamps are measured from one base and equal offsets give
    // exactly equal times.
    const auto now = Clock::now();
    const auto stamp = [&](const fs::path& path, int later_secs) {
        set_mtime(path, now + std::chrono::seconds(later_secs));
    };
    // Writing to a file that already exists changes the file's time but not its folder's, so a
    // kept listing that went by folder times alone would miss this change.
    const auto append = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    };
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The changes build on one another, so their order matters. Offsets lie in the future and
    // mostly grow, which brings each touched file to the front. Boss_3.mp4 shows the copy rule in
    // both directions: it stays hidden while Boss_3.mkv is beside it and is listed as soon as that
    // source is removed.
    const Change changes[] = {
        {"nothing yet", [] {}},
        {"an old segment written to again",
         [&] {
             append(root / "recording_a" / "segment_000.mkv", "more video");
             stamp(root / "recording_a" / "segment_000.mkv", 1);
         }},
        {"a new clip folder", [&] { recording(root / "saved" / "Boss_new" / "Boss_new.mkv", -2); }},
        {"a remux beside a clip", [&] { recording(root / "saved" / "Boss_3" / "Boss_3.mp4", -3); }},
        {"the newest clip folder deleted", [&] { fs::remove_all(root / "saved" / "Boss_new"); }},
        {"a folder renamed and its clip touched",
         [&] {
             // The renamed folder keeps its device and inode and its contents do not change; only
             // its path does. An answer kept under the folder's identity must still give the new
             // path.
             fs::rename(root / "saved" / "Boss_5", root / "saved" / "Boss_5b");
             stamp(root / "saved" / "Boss_5b" / "Boss_5.mkv", 4);
         }},
        {"a remux whose source is gone", [&] { fs::remove(root / "saved" / "Boss_3" / "Boss_3.mkv"); }},
        {"two recordings of one time",
         [&] {
             // Both clips get the very same time, so only the walk order decides which one comes
             // first.
             stamp(root / "saved" / "Boss_7" / "Boss_7.mkv", 5);
             stamp(root / "saved" / "Boss_8" / "Boss_8.mkv", 5);
         }},
        {"a link's target touched outside the root", [&] { stamp(outside, 6); }},
        {"a recording moved into the buffer", [&] { fs::rename(root / "top.mkv", root / "buffer" / "top.mkv"); }},
        {"a new session with an upload copy",
         [&] {
             recording(root / "recording_b" / "segment_000.mkv", -7);
             recording(root / "recording_b" / "uploads" / "segment_000.review.mp4", -8);
         }},
        {"a session replaced by a link to a clip folder",
         [&] {
             // Boss_9 can now be reached by two paths but must be listed once. The root is read
             // before "saved", so the link recording_b claims the folder's identity first and the
             // clip appears as recording_b/Boss_9.mkv.
             fs::remove_all(root / "recording_b");
             fs::create_directory_symlink(root / "saved" / "Boss_9", root / "recording_b");
             stamp(root / "saved" / "Boss_9" / "Boss_9.mkv", 9);
         }},
    };
    for (const Change& change : changes) {
        change.make();
        auto answer = record::get_recent_recordings(world.recorder);
        ASSERT_TRUE(answer) << change.what << ": " << answer.error();
        std::vector<std::string> paths;
        for (const Json& entry : *answer) paths.push_back(entry["file_path"]);
        EXPECT_EQ(paths, newest_by_a_whole_walk(root)) << change.what;
    }
    // Sizes, times and sidecars as a first listing reads them.
    CommandWorld fresh{root};
    // The loop compared paths alone. Here whole entries are compared, so a stale detail would
    // show: segment_000.mkv, for one, grew from 5 to 15 bytes after it was first listed.
    EXPECT_EQ(record::get_recent_recordings(world.recorder), record::get_recent_recordings(fresh.recorder));
}

TEST_F(Library, MissingRootIsEmptyAndAnUnlistableFolderFails) {
    auto empty = record::get_recent_recordings(world.recorder);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, Json::array());

    // The superuser is not held back by permission bits, so the folder below would be listed
    // without an error.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    recording(root / "locked" / "a.mkv", 1);
    fs::permissions(root / "locked", fs::perms::none);
    auto locked = record::get_recent_recordings(world.recorder);
    // The permissions come back before anything is asserted, because a failed ASSERT leaves the
    // test at once and would leave the folder locked.
    fs::permissions(root / "locked", fs::perms::owner_all);
    ASSERT_FALSE(locked);
    // One unreadable folder fails the whole answer instead of being passed over, so a short list
    // is not mistaken for a complete one.
    EXPECT_EQ(locked.error(), "Permission denied (os error 13)");
}

TEST_F(Library, ReadRecordingFileStaysInsideTheRoot) {
    recording(root / "saved" / "c" / "c.mkv", 1);
    // The folder's name begins with the root's name, so a comparison by characters would accept
    // this file.
    recording(dir / "rec2" / "x.mkv", 1);
    auto inside = record::read_recording_file((root / "saved" / "c" / "c.mkv").string(), world.recorder,
                                              world.services);
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->size, 5u);
    EXPECT_EQ(read_fd(inside->fd.get()), "video");

    auto outside = record::read_recording_file((dir / "rec2" / "x.mkv").string(), world.recorder, world.services);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Selected file is outside the Tarvio recording directory.");

    auto none = record::read_recording_file(std::nullopt, world.recorder, world.services);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No recorded file is available to upload.");

    auto missing = record::read_recording_file((root / "gone.mkv").string(), world.recorder, world.services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to resolve recorded file at " + (root / "gone.mkv").string() +
                                   ": No such file or directory (os error 2)");

    // The recording itself still exists, so the error comes from resolving the root. The setting
    // stays changed for the rest of the test, which is why this case stands last.
    world.recorder.output_dir.set((dir / "no-root").string());
    auto no_root = record::read_recording_file((root / "saved" / "c" / "c.mkv").string(), world.recorder,
                                               world.services);
    ASSERT_FALSE(no_root);
    EXPECT_EQ(no_root.error(), "Failed to resolve output directory: No such file or directory (os error 2)");
}

TEST_F(Library, DeleteRecordingFileJudgesTheLinkTarget) {
    recording(root / "a.mkv", 1);
    recording(dir / "outside.mkv", 1);
    // The two links cross the root's border in opposite directions: one lies inside and leads out,
    // the other lies outside and leads in.
    fs::create_symlink(dir / "outside.mkv", root / "to-outside.mkv");
    fs::create_symlink(root / "a.mkv", dir / "to-inside.mkv");

    auto refused = record::delete_recording_file((root / "to-outside.mkv").string(), world.recorder, world.services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refusing to delete a file outside the Tarvio recording directory.");
    EXPECT_TRUE(fs::exists(dir / "outside.mkv"));

    auto through_link = record::delete_recording_file((dir / "to-inside.mkv").string(), world.recorder, world.services);
    ASSERT_TRUE(through_link) << through_link.error();
    EXPECT_FALSE(fs::exists(root / "a.mkv"));
    // The recording is deleted and the link is left dangling. is_symlink looks at the link itself,
    // whereas fs::exists would follow it and answer false.
    EXPECT_TRUE(fs::is_symlink(dir / "to-inside.mkv"));

    // Deleting a file that is already gone counts as done and answers null, so a repeated request
    // does no harm.
    auto gone = record::delete_recording_file((root / "a.mkv").string(), world.recorder, world.services);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_TRUE(gone->is_null());
}

TEST_F(Library, FileCommandsFollowTheFileRule) {
    const fs::path in_root = root / "log.txt";
    const fs::path picked = dir / "picked" / "combat.log";
    const fs::path stranger = dir / "stranger.txt";
    write_file(in_root, "in root");
    // The byte 0xFF can never occur in UTF-8. Reading as text replaces it with U+FFFD, the three
    // bytes EF BF BD expected below, so the result can be held in JSON.
    write_file(picked, "picked \xff!");
    write_file(stranger, "secret");
    world.admitted.admit(picked);

    auto text = record::read_text_file(picked.string(), world.recorder, world.services);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, Json("picked \xEF\xBF\xBD!"));
    auto bytes = record::read_file_bytes(in_root.string(), world.recorder, world.services);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(read_fd(bytes->fd.get()), "in root");

    auto refused_bytes = record::read_file_bytes(stranger.string(), world.recorder, world.services);
    ASSERT_FALSE(refused_bytes);
    EXPECT_EQ(refused_bytes.error(),
              "Tarvio may not use " + stranger.string() +
                  ": only files in the Tarvio recording directory, files picked in a file dialog and files Tarvio "
                  "wrote are allowed.");
    auto refused_delete = record::delete_file(stranger.string(), world.recorder, world.services);
    ASSERT_FALSE(refused_delete);
    EXPECT_TRUE(refused_delete.error().starts_with("Tarvio may not use "));
    EXPECT_TRUE(fs::exists(stranger));
    auto refused_meta = record::get_file_metadata(stranger.string(), world.recorder, world.services);
    ASSERT_FALSE(refused_meta);
    // A link inside the root that leads outside is judged by its target.
    fs::create_symlink(stranger, root / "sneaky.txt");
    EXPECT_FALSE(record::read_file_bytes((root / "sneaky.txt").string(), world.recorder, world.services));

    // Deleting a link removes the link itself, so the link's own place is judged.
    fs::create_symlink(in_root, dir / "outside-link.txt");
    // This differs from delete_recording_file, which judges the target: the target here lies
    // inside the root, yet the link lies outside, so the command refuses.
    EXPECT_FALSE(record::delete_file((dir / "outside-link.txt").string(), world.recorder, world.services));
    EXPECT_TRUE(fs::is_symlink(dir / "outside-link.txt"));

    auto missing = record::read_file_bytes((root / "gone").string(), world.recorder, world.services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to read " + (root / "gone").string() + ": No such file or directory (os error 2)");
    // The root is within itself, so the file rule lets it pass and the refusal comes from the
    // deletion, which does not remove folders.
    auto folder = record::delete_file((root).string(), world.recorder, world.services);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Failed to delete " + root.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(record::delete_file(picked.string(), world.recorder, world.services));
    EXPECT_FALSE(fs::exists(picked));
    auto again = record::delete_file(picked.string(), world.recorder, world.services);
    ASSERT_TRUE(again) << again.error();
}

// Playing, reading, exporting and remuxing ask one rule: a file one of them takes, they all take.
TEST_F(Library, PlayingAndTheFileCommandsShareOneRule) {
    // The default root is found through HOME, so both variables must point into the temporary
    // folder before any command runs; otherwise the second case would depend on the machine's own
    // folders.
    test::EnvGuard env("HOME", (dir / "home").string());
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path default_root = dir / "home" / "Videos" / "tarvio";
    const fs::path picked = dir / "Downloads" / "other.mkv";
    struct Case {
        fs::path file;
        bool allowed;
    };
    const std::vector<Case> cases{
        {root / "saved" / "a.mkv", true},          // the configured root
        {default_root / "saved" / "b.mkv", true},  // clips of the default root stay usable with a custom one
        {picked, true},
        {dir / "Downloads" / "never-picked.mkv", false},
        {dir / "rec2" / "c.mkv", false},
    };
    // Every file is written, the forbidden ones too, so a refusal comes from the rule and not from
    // a missing file.
    for (const Case& c : cases) write_file(c.file, "video");
    world.admitted.admit(picked);
    for (const Case& c : cases) {
        const std::string path = c.file.string();
        EXPECT_EQ(record::page_may_play(c.file, world.recorder, world.services), c.allowed) << path;
        EXPECT_EQ(bool(record::read_file_bytes(path, world.recorder, world.services)), c.allowed) << path;
        EXPECT_EQ(bool(record::get_file_metadata(path, world.recorder, world.services)), c.allowed) << path;
        EXPECT_EQ(bool(world.page_paths()(path)), c.allowed) << path;
    }
    // Lying inside an allowed root is not enough: a folder and a missing file are both refused for
    // playing.
    EXPECT_FALSE(record::page_may_play(root / "saved", world.recorder, world.services));
    EXPECT_FALSE(record::page_may_play(root / "gone.mkv", world.recorder, world.services));
}

TEST_F(Library, FileMetadataCarriesTheSidecarTimes) {
    const fs::path clip = root / "saved" / "Boss_1" / "Boss_1.mkv";
    write_file(clip, "12345");
    // The extra 999 microseconds must be cut off, not rounded: the answer ends in 123
    // milliseconds, where rounding would give 124.
    set_mtime(clip, Clock::time_point(std::chrono::milliseconds(1'772'389'325'123)) + std::chrono::microseconds(999));
    write_file(clip.parent_path() / "recording.tarvio.json",
               R"({"started_at_iso":"2026-03-01T18:22:05+00:00","duration_secs":4.0,"segment_count":1})");
    auto meta = record::get_file_metadata(clip.string(), world.recorder, world.services);
    ASSERT_TRUE(meta) << meta.error();
    // The whole text is compared, so the order of the keys counts, and so does the absence of
    // segment_count, which the sidecar has but the answer does not pass on.
    EXPECT_EQ(meta->dump(), R"({"file_path":")" + clip.string() +
                                R"(","file_name":"Boss_1.mkv","size_bytes":5,"modified_at_epoch_ms":1772389325123,)"
                                R"("started_at_iso":"2026-03-01T18:22:05+00:00","duration_secs":4.0})");
    auto folder = record::get_file_metadata(clip.parent_path().string(), world.recorder, world.services);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Selected path is not a file.");
    auto missing = record::read_text_file((root / "gone.txt").string(), world.recorder, world.services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read file metadata: No such file or directory (os error 2)");
}

TEST_F(Library, TextImportStopsAt256MiB) {
    const fs::path limit = root / "limit.log";
    const fs::path over = root / "over.log";
    fs::create_directories(root);
    write_file(limit, "");
    write_file(over, "");
    // resize_file sets the length without the test having to write the data. The limit is
    // inclusive: 256 * 1024 * 1024 = 268,435,456 bytes are read, and one byte more is refused.
    fs::resize_file(limit, 268'435'456);
    fs::resize_file(over, 268'435'457);
    auto refused = record::read_text_file(over.string(), world.recorder, world.services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Selected text file is too large to import.");
    auto read = record::read_text_file(limit.string(), world.recorder, world.services);
    ASSERT_TRUE(read) << read.error();
    // The file reads as zero bytes, which are valid UTF-8, so none is replaced and the text is
    // exactly as long as the file.
    EXPECT_EQ(read->get_ref<const std::string&>().size(), 268'435'456u);
}

}  // namespace
}  // namespace tarvio
