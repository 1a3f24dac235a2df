// The recording root, session and buffer folders, and the buffer's upkeep.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "commands/record/folders.hpp"
#include "common/eventually.hpp"
#include "support/runtime.hpp"
#include "test_recorder_env.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvio::test::eventually;
using tarvio::test::let_time_pass;

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::fresh_temp_dir("tarvio-folders"); }
    void TearDown() override { fs::remove_all(root); }
    // Creates the file and sets both its access and modification time to the nanosecond, which the
    // strict cutoff test needs. utimensat takes seconds and nanoseconds apart, so 1.5 s is passed
    // as 1 and 500000000.
    void touch(const fs::path& path, std::chrono::system_clock::time_point when) {
        std::ofstream(path) << "x";
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        timespec times[2] = {t, t};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    test::EnvironmentGuard environment;
    fs::path root;
};

TEST_F(FoldersTest, DefaultRootIsTheVideosFolderNeverTmp) {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // No user-dirs.dirs exists yet, so the answer falls back on Videos under HOME.
    EXPECT_EQ(default_output_dir(), (root / "Videos/tarvio").string());

    fs::create_directories(root / "config");
    // $HOME inside the quoted value is expanded, and the comment line is skipped.
    std::ofstream(root / "config/user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    EXPECT_EQ(default_output_dir(), (root / "Films/tarvio").string());
    // Opening the stream again empties the file first, so this entry replaces the earlier one.
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/srv/clips\"\n";
    EXPECT_EQ(default_output_dir(), "/srv/clips/tarvio");

    // An empty state falls back on the default folder, and a folder set in the state wins over it.
    RecorderState state;
    EXPECT_EQ(recorder_output_dir(state).value(), "/srv/clips/tarvio");
    state.output_dir.set("/data/rec");
    EXPECT_EQ(recorder_output_dir(state).value(), "/data/rec");
}

TEST_F(FoldersTest, SessionFoldersNeverReuseAnExistingName) {
    auto first = create_recording_session(root / "new/root");
    auto second = create_recording_session(root / "new/root");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::is_directory(*first));
    EXPECT_TRUE(fs::is_directory(*second));
    // The two names can differ by themselves from one call to the next, so the _2 suffix is
    // demanded only when their first 25 characters agree.
    if (first->filename().string().substr(0, 25) == second->filename().string().substr(0, 25)) {
        EXPECT_EQ(second->string(), first->string() + "_2");
    }

    // A plain file stands where a folder is needed, which the system reports as error 20. The
    // session call passes that text on bare, while the buffer call puts its own words and the path
    // in front.
    std::ofstream(root / "file") << "x";
    auto blocked = create_recording_session(root / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
    auto buffer = buffer_dir_for(root / "file");
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error(),
              "Failed to create buffer dir " + (root / "file/buffer").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(buffer_dir_for(root).value(), root / "buffer");
}

TEST_F(FoldersTest, ClearBufferKeepsTheSidecarAndSubfolders) {
    const fs::path buffer = root / "buffer";
    fs::create_directories(buffer / "old");
    // The upper-case name shows that case is ignored when the video segments and their list are
    // picked for deletion.
    for (const char* name : {"segment_000.mkv", "SEGMENTS.FFCONCAT", "recording.tarvio.json", "notes.txt"})
        std::ofstream(buffer / name) << "x";
    clear_buffer_dir(buffer);
    EXPECT_FALSE(fs::exists(buffer / "segment_000.mkv"));
    EXPECT_FALSE(fs::exists(buffer / "SEGMENTS.FFCONCAT"));
    EXPECT_TRUE(fs::exists(buffer / "recording.tarvio.json"));
    EXPECT_TRUE(fs::exists(buffer / "notes.txt"));
    EXPECT_TRUE(fs::exists(buffer / "old"));
    clear_buffer_dir(root / "missing");  // nothing to do, nothing reported
}

TEST_F(FoldersTest, PruneDeletesOnlyRecordingsStrictlyBeforeTheCutoff) {
    // Taken once, so that the file times and the cutoff are measured from the same instant.
    const auto cutoff = std::chrono::system_clock::now() - 30s;
    touch(root / "before.mkv", cutoff - 1ns);
    touch(root / "at.mkv", cutoff);
    touch(root / "after.mkv", cutoff + 1s);
    // These two are an hour too old and still stay: age counts only for files that are recordings.
    touch(root / "segments.ffconcat", cutoff - 1h);
    touch(root / "recording.tarvio.json", cutoff - 1h);
    fs::create_directories(root / "sub.mkv");
    prune_buffer_once(root, cutoff);
    EXPECT_FALSE(fs::exists(root / "before.mkv"));
    for (const char* kept : {"at.mkv", "after.mkv", "segments.ffconcat", "recording.tarvio.json", "sub.mkv"})
        EXPECT_TRUE(fs::exists(root / kept)) << kept;
}

TEST_F(FoldersTest, PruningTaskRunsEveryPeriodUntilItsFlagIsRaised) {
    Runtime runtime{1};
    const auto now = std::chrono::system_clock::now();
    touch(root / "old.mkv", now - 31s);
    touch(root / "new.mkv", now - 20s);
    // Files older than 30 seconds go, with a pass every 400 ms. At 31 seconds old.mkv is already
    // due. new.mkv starts at 20, so even after the full 5 second wait below it is only about 25
    // seconds old and must remain.
    StopFlag flag = spawn_buffer_rotation(runtime, root, 30, 400ms);
    let_time_pass(150ms);
    EXPECT_TRUE(fs::exists(root / "old.mkv"));  // the first pass comes one period after the start
    EXPECT_TRUE(eventually([&] { return !fs::exists(root / "old.mkv"); }, 5s));
    EXPECT_TRUE(fs::exists(root / "new.mkv"));

    RecorderState state;
    state.buffer_rotation_stop.set(flag);
    // Raises the flag and empties the slot in the state. The test keeps its own copy of the flag,
    // so it can still read it afterwards.
    signal_buffer_rotation_stop(state);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(state.buffer_rotation_stop.get(), nullptr);
    signal_buffer_rotation_stop(state);  // no flag: nothing happens

    // An hour old, so the next pass would delete it if the task were still running.
    touch(root / "later.mkv", now - 1h);
    let_time_pass(1s);  // two periods, with no pass
    EXPECT_TRUE(fs::exists(root / "later.mkv"));
}

}  // namespace
}  // namespace tarvio::record
