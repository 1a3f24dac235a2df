// The recording-file rule and the per-file record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "commands/record/file_records.hpp"
#include "test_recorder_env.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;

TEST(RecordingFileRule, ExtensionsInAnyAsciiCase) {
    // A leading dot alone, a trailing dot and a further ending such as .part do not count as a
    // video extension. The last row ends in two non-ASCII bytes where the v would be, which ASCII
    // case folding must not turn into a match.
    const std::pair<const char*, bool> cases[] = {
        {"a/b/clip.MKV", true},
        {"x.WebM", true},
        {"s.mp4", true},
        {"s.mov", true},
        {"s.avi", true},
        {"segments.ffconcat", false},
        {"recording.tarvio.json", false},
        {"noext", false},
        {".mkv", false},
        {"clip.mkv.part", false},
        {"clip.", false},
        {"clip.mk\xc4\xb8", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_supported_recording_file(path), expected) << path;
}

class FileRecordTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::fresh_temp_dir("tarvio-records"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(FileRecordTest, SessionNameSizeAndSidecarFields) {
    fs::create_directories(root / "recording_x/uploads");
    // The unnamed stream is closed at the end of the statement, so the five bytes are on disk
    // before the size is read.
    std::ofstream(root / "recording_x/segment_000.mkv") << "12345";
    std::ofstream(root / "clip.mkv") << "1";
    std::ofstream(root / "recording_x/recording.tarvio.json") << R"({"started_at_iso":"s"})";

    auto in_session = recording_metadata(root, root / "recording_x/segment_000.mkv");
    // The result has two levels: the outer one says whether reading failed, the inner one whether
    // the path is a recording at all.
    ASSERT_TRUE(in_session && *in_session);
    EXPECT_EQ((*in_session)->session_name, "recording_x");
    EXPECT_EQ((*in_session)->size_bytes, 5u);
    EXPECT_EQ((*in_session)->file_name, "segment_000.mkv");
    EXPECT_EQ(to_json(**in_session)["started_at_iso"], "s");
    // A field absent from the sidecar is left out of the JSON, while session_name below is written
    // as null.
    EXPECT_FALSE(to_json(**in_session).contains("duration_secs"));

    auto at_root = recording_metadata(root, root / "clip.mkv");
    ASSERT_TRUE(at_root && *at_root);
    EXPECT_FALSE((*at_root)->session_name);
    const Json json = to_json(**at_root);
    EXPECT_TRUE(json["session_name"].is_null());
    EXPECT_FALSE(json.contains("started_at_iso"));

    // With a root that does not contain the file there is still a record, only without a session
    // name.
    auto outside = recording_metadata(root / "elsewhere", root / "recording_x/segment_000.mkv");
    ASSERT_TRUE(outside && *outside);
    EXPECT_FALSE((*outside)->session_name);

    // An unsupported extension, a missing file and a folder each give an empty record, not an
    // error.
    for (const fs::path& none :
         {root / "recording_x/recording.tarvio.json", root / "missing.mkv", root / "recording_x"}) {
        auto record = recording_metadata(root, none);
        ASSERT_TRUE(record);
        EXPECT_FALSE(*record) << none;
    }
}

TEST_F(FileRecordTest, ModificationTimesInMillisecondsAndZeroBefore1970) {
    std::ofstream(root / "old.mp4") << "x";
    std::ofstream(root / "new.mp4") << "x";
    // 1000 seconds before 1970 would be -1000000 ms, and the record gives 0 instead.
    utimbuf before{-1000, -1000};
    ::utime((root / "old.mp4").c_str(), &before);
    // 1700000000 s and 123456789 ns come to 1700000000123 ms, with the part below a millisecond
    // dropped.
    timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ::utimensat(AT_FDCWD, (root / "new.mp4").c_str(), times, 0);

    EXPECT_EQ(recording_metadata(root, root / "old.mp4").value()->modified_at_epoch_ms, 0);
    EXPECT_EQ(recording_metadata(root, root / "new.mp4").value()->modified_at_epoch_ms, 1700000000123);
}

}  // namespace
}  // namespace tarvio::record
