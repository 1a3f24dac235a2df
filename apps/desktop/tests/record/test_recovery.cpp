// What a killed core leaves in the recording root, as the next start finds and mends it.
#include <gtest/gtest.h>
#include <utime.h>

#include "commands/record/folders.hpp"
#include "commands/record/recovery.hpp"
#include "commands/record/sidecar.hpp"
#include "common/files.hpp"
#include "common/temp_dir.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The content is a dummy, so what a file written here tells recovery is its name and its last
// write, set in whole seconds.
void write_at(const fs::path& file, std::time_t when) {
    write_file(file, "x");
    utimbuf times{when, when};
    ::utime(file.c_str(), &times);
}

// Sorted because directory_iterator gives no fixed order; expected lists must be in byte order
// too, and cover one level only.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Recovery, FinishesSidecarsOfEndedCapturesAndRemovesTheWorkOfKilledSaves) {
    test::TempDir dir{"tarvio-recovery"};
    const fs::path root = dir.path();
    const std::time_t start = 1'700'000'000;  // 2023-11-14T22:13:20+00:00
    const std::string started = R"({"started_at_iso": "2023-11-14T22:13:20+00:00", "backend": "ffmpeg:x11grab"})";
    // A capture that was running when the core died, one still running, one that ended well.
    write_file(root / "recording_a/recording.tarvio.json", started);
    // The later write, 42 s after the start, should set the end: 22:13:20 plus 42 s is 22:14:02.
    write_at(root / "recording_a/segment_000.mkv", start + 30);
    write_at(root / "recording_a/segment_001.mkv", start + 42);
    write_file(root / "recording_b/recording.tarvio.json", started);
    // Taken before recovery runs and kept in a variable through the checks: the lock is what sets
    // this folder apart from recording_a, whose sidecar has the same text.
    auto still_running = lock_capture_folder(root / "recording_b");
    ASSERT_TRUE(still_running);
    const std::string finished =
        R"({"started_at_iso": "2023-11-14T22:13:20+00:00", "ended_at_iso": "2023-11-14T22:14:20+00:00"})";
    write_file(root / "recording_c/recording.tarvio.json", finished);
    // Saves killed while joining, after the clip was in place, and one whose join failed.
    for (const char* name : {"part_0000.mkv", "part_0001.mkv", ".joined.mkv.partial", "concat.txt",
                             ".recording.tarvio.json.tmp-1-2-0", "recording.tarvio.json"}) {
        // No joined.mkv is among these, so there is no finished clip to keep and the whole folder
        // should go, sidecar included.
        write_file(root / "saved/joined" / name, "x");
    }
    // Here placed.mkv bears its folder's name, so the clip and sidecar stay and just the leftover
    // part goes.
    for (const char* name : {"placed.mkv", "part_0000.mkv", "recording.tarvio.json"})
        write_file(root / "saved/placed" / name, "x");
    // With concat_error.txt present the part must survive, though there is no failed.mkv.
    for (const char* name : {"part_0000.mkv", "concat_error.txt"}) write_file(root / "saved/failed" / name, "x");

    recover_interrupted_work(root);

    auto a = parse_sidecar(read_file(root / "recording_a/recording.tarvio.json"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ended_at_iso, "2023-11-14T22:14:02+00:00");
    // Exact comparison works because both times are whole seconds.
    EXPECT_EQ(a->duration_secs, 42.0);
    EXPECT_EQ(a->segment_count, 2u);
    EXPECT_EQ(a->backend, "ffmpeg:x11grab");
    // Compared as raw text, so even a rewrite with equal values would fail.
    EXPECT_EQ(read_file(root / "recording_b/recording.tarvio.json"), started);
    EXPECT_EQ(read_file(root / "recording_c/recording.tarvio.json"), finished);
    EXPECT_FALSE(fs::exists(root / "saved/joined"));
    EXPECT_EQ(names_in(root / "saved/placed"), (std::vector<std::string>{"placed.mkv", "recording.tarvio.json"}));
    EXPECT_EQ(names_in(root / "saved/failed"), (std::vector<std::string>{"concat_error.txt", "part_0000.mkv"}));
}

}  // namespace
}  // namespace tarvio::record
