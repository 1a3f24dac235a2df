// The sidecar's reader, writer, nearest-sidecar search and get_recording_meta.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/record/commands.hpp"
#include "commands/record/sidecar.hpp"
#include "test_recorder_env.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so comparing the result with rendered text is
// exact. A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed before the caller's next statement
// reads it. Earlier contents are replaced. The parent folder must already exist, since a failed
// open goes unreported here.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// segment_count is compared only for readable cases, so rows that expect a refusal leave it at its
// default.
struct ReadCase {
    const char* name;
    const char* text;
    bool readable;
    std::uint64_t segment_count = 0;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output
// instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SidecarReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SidecarReadTest, FollowsTheReadRules) {
    auto meta = parse_sidecar(GetParam().text);
    ASSERT_EQ(meta.has_value(), GetParam().readable) << GetParam().text;
    if (meta) {
        EXPECT_EQ(meta->segment_count, GetParam().segment_count);
    }
}

// Names become part of the test names, so they must be unique and use only letters, digits and
// underscores. The rows pair near neighbours to pin each limit: 2147483648 is one past the 32-bit
// signed maximum and is refused, while -2147483648 is the minimum and is accepted. Repeated keys
// are tolerated inside an unknown value but not among the known keys. An array needs at least four
// entries, and twelve are too many; the fifth, when present, is the segment count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarReadTest,
    ::testing::Values(
        ReadCase{"only_start", R"({"started_at_iso":"2026-03-01T18:22:05+00:00"})", true, 0},
        ReadCase{"missing_start", R"({"segment_count":2})", false},
        ReadCase{"null_start", R"({"started_at_iso":null})", false},
        ReadCase{"extra_key", R"({"started_at_iso":"a","other":{"x":[1,{"y":2,"y":3}]},"segment_count":4})", true, 4},
        ReadCase{"duplicate_key", R"({"started_at_iso":"a","ended_at_iso":"b","ended_at_iso":"c"})", false},
        ReadCase{"null_count", R"({"started_at_iso":"a","segment_count":null})", false},
        ReadCase{"negative_count", R"({"started_at_iso":"a","segment_count":-1})", false},
        ReadCase{"float_count", R"({"started_at_iso":"a","segment_count":1.5})", false},
        ReadCase{"null_duration", R"({"started_at_iso":"a","duration_secs":null})", true, 0},
        ReadCase{"string_duration", R"({"started_at_iso":"a","duration_secs":"3"})", false},
        ReadCase{"index_too_big", R"({"started_at_iso":"a","segment_index":2147483648})", false},
        ReadCase{"index_negative", R"({"started_at_iso":"a","segment_index":-2147483648})", true, 0},
        ReadCase{"trailing_text", R"({"started_at_iso":"a"} x)", false},
        ReadCase{"surrounding_space", " \n{\"started_at_iso\":\"a\"}\n ", true, 0},
        ReadCase{"array_four", R"(["a",null,12.5,"ffmpeg:x11grab"])", true, 0},
        ReadCase{"array_five", R"(["a","b",1,null,7])", true, 7}, ReadCase{"array_three", R"(["a",null,1])", false},
        ReadCase{"array_twelve", R"(["a",null,null,null,0,null,null,null,null,null,1,2])", false},
        ReadCase{"not_object", R"("a")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarRead, ArrayFormFillsFieldsInKeyOrder) {
    // All eleven values differ, so two fields of the same type read in swapped positions would
    // fail the comparison.
    auto meta = parse_sidecar(R"(["s","e",2.5,"gpu-screen-recorder",3,"cs","ce","z","Zone","win",-4])");
    ASSERT_TRUE(meta);
    RecordingMeta expected{"s", "e", 2.5, "gpu-screen-recorder", 3, "cs", "ce", "z", "Zone", "win", -4};
    EXPECT_EQ(*meta, expected);
}

TEST(SidecarWrite, LeavesOutAbsentFieldsAndKeepsAWholeDurationAFloat) {
    RecordingMeta smallest;
    smallest.started_at_iso = "2026-03-01T18:22:05+00:00";
    // The count is written even at zero, while the optional fields that were never set produce no
    // key, not a null.
    EXPECT_EQ(render_sidecar(smallest),
              "{\n  \"started_at_iso\": \"2026-03-01T18:22:05+00:00\",\n  \"segment_count\": 0\n}");

    // The quote and the newline in the zone name exercise string escaping, and 300.0 must not
    // shrink to 300.
    RecordingMeta full{"s", "e", 300.0, "ffmpeg:x11grab", 2, "cs", "ce", "z", "Zon\"e\n", "win", 7};
    EXPECT_EQ(render_sidecar(full),
              "{\n  \"started_at_iso\": \"s\",\n  \"ended_at_iso\": \"e\",\n  \"duration_secs\": 300.0,\n"
              "  \"backend\": \"ffmpeg:x11grab\",\n  \"segment_count\": 2,\n  \"combat_started_at_utc\": \"cs\",\n"
              "  \"combat_ended_at_utc\": \"ce\",\n  \"zone_id\": \"z\",\n  \"zone_name\": \"Zon\\\"e\\n\",\n"
              "  \"segment_outcome\": \"win\",\n  \"segment_index\": 7\n}");
    EXPECT_EQ(parse_sidecar(render_sidecar(full)).value(), full);

    RecordingMeta odd = smallest;
    // In doubles this sum is not 0.3 but the next value above it, so all seventeen significant
    // digits are needed to read the same number back.
    odd.duration_secs = 0.1 + 0.2;
    EXPECT_NE(render_sidecar(odd).find("\"duration_secs\": 0.30000000000000004,"), std::string::npos);
}

class SidecarFilesTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::fresh_temp_dir("tarvio-sidecar"); }
    // The mode is set first because deleting a folder's entries needs write and search permission
    // on it.
    void TearDown() override {
        ::chmod(root.c_str(), 0755);
        fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(SidecarFilesTest, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    RecordingMeta meta;
    meta.started_at_iso = "a";
    ASSERT_TRUE(write_sidecar(root, meta));
    meta.segment_count = 3;
    ASSERT_TRUE(write_sidecar(root, meta));
    EXPECT_EQ(read_file(root / "recording.tarvio.json"), render_sidecar(meta));
    // The folder starts empty, so a count of one after two writes means that nothing but the
    // sidecar remains.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    EXPECT_EQ(entries, 1);

    // The writer does not create a missing folder; it returns the system's error with the full
    // target path.
    auto missing = write_sidecar(root / "gone", meta);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to write recording sidecar at " +
                                   (root / "gone/recording.tarvio.json").string() +
                                   ": No such file or directory (os error 2)");
}

TEST_F(SidecarFilesTest, NearestSidecarSearch) {
    // root/rec/recording.tarvio.json (good), root/rec/uploads/clip.mp4, root/rec/a/b/c/deep.mkv
    fs::create_directories(root / "rec/uploads");
    fs::create_directories(root / "rec/a/b/c");
    write_file(root / "rec/recording.tarvio.json", R"({"started_at_iso":"rec"})");
    write_file(root / "rec/uploads/clip.mp4", "");
    write_file(root / "rec/a/b/c/deep.mkv", "");

    EXPECT_EQ(sidecar_for_path(root / "rec/uploads/clip.mp4")->started_at_iso, "rec");
    EXPECT_FALSE(sidecar_for_path(root / "rec/a/b/c/deep.mkv"));  // three folders up is too far
    // This file was never created: the search works from the path alone. It looks in b, then a,
    // then rec, which is two folders up and still within reach.
    EXPECT_EQ(sidecar_for_path(root / "rec/a/b/deep.mkv")->started_at_iso, "rec");

    // A corrupt nearer sidecar ends the search.
    write_file(root / "rec/uploads/recording.tarvio.json", "{");
    // The valid sidecar one folder up is not used as a fallback.
    EXPECT_FALSE(sidecar_for_path(root / "rec/uploads/clip.mp4"));
    // A folder with the sidecar's name is skipped.
    fs::remove(root / "rec/uploads/recording.tarvio.json");
    fs::create_directories(root / "rec/uploads/recording.tarvio.json");
    EXPECT_EQ(sidecar_for_path(root / "rec/uploads/clip.mp4")->started_at_iso, "rec");
    // Invalid UTF-8 reads as no sidecar.
    write_file(root / "rec/recording.tarvio.json", "{\"started_at_iso\":\"\xff\"}");
    EXPECT_FALSE(sidecar_for_path(root / "rec/a/x.mkv"));
}

// A sidecar is a small file: one past a mebibyte is not read, whatever it holds.
TEST_F(SidecarFilesTest, OversizedSidecarIsNotRead) {
    fs::create_directories(root / "rec");
    write_file(root / "rec/clip.mkv", "");
    // Trailing spaces are valid JSON, so only the size can cause the refusal: 24 bytes of object
    // plus 1048576 spaces make 1048600, just over the limit.
    write_file(root / "rec/recording.tarvio.json", R"({"started_at_iso":"rec"})" + std::string(1 << 20, ' '));
    EXPECT_FALSE(sidecar_for_path(root / "rec/clip.mkv"));
    // The same object padded to 1024 bytes is read, which shows that the padding itself does no
    // harm.
    write_file(root / "rec/recording.tarvio.json", R"({"started_at_iso":"rec"})" + std::string(1000, ' '));
    EXPECT_EQ(sidecar_for_path(root / "rec/clip.mkv")->started_at_iso, "rec");
}

TEST_F(SidecarFilesTest, GetRecordingMeta) {
    RecorderState state;
    Runtime runtime{1};
    EventHub events;
    AdmittedFiles admitted;
    CoreServices services{runtime, events, admitted};
    fs::create_directories(root / "rec");
    write_file(root / "rec/recording.tarvio.json",
               R"({"started_at_iso":"s","zone_id":null,"segment_count":2,"duration_secs":30})");
    write_file(root / "rec/seg.mkv", "");

    // The sidecar in rec would match this path, but the command checks that the recording exists
    // before it answers.
    auto missing = get_recording_meta((root / "rec/none.mkv").string(), state, services);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "File does not exist.");
    auto found = get_recording_meta((root / "rec/seg.mkv").string(), state, services);
    ASSERT_TRUE(found);
    // The answer is rendered from the parsed fields, not copied from the file: the null zone is
    // dropped, 30 becomes 30.0, and the duration moves ahead of the count.
    EXPECT_EQ(found->dump(), R"({"started_at_iso":"s","duration_secs":30.0,"segment_count":2})");
    // A folder path searches from the folder that holds it.
    auto folder = get_recording_meta((root / "rec").string(), state, services);
    ASSERT_TRUE(folder);
    // Finding no sidecar is a success with a null value, not an error. The sidecar inside rec is
    // not considered, because the search begins at root and goes upward; the result therefore
    // relies on the folders above root holding none.
    EXPECT_TRUE(folder->is_null());
}

}  // namespace
}  // namespace tarvio::record
