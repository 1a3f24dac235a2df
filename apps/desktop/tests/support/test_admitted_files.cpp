// The files the page may use beyond the recording root: picked files kept across runs.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/temp_dir.hpp"
#include "support/admitted_files.hpp"
#include "support/json.hpp"

namespace tarvio {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class AdmittedFilesTest : public ::testing::Test {
protected:
    TempDir dir{"tarvio-admitted"};
    fs::path store = dir.path() / "data" / "app" / "picked-files.json";
    fs::path picked = dir.path() / "Downloads" / "other.mp4";
    fs::path saved = dir.path() / "Downloads" / "clip.mp4";
    fs::path folder = dir.path() / "logs";

    void SetUp() override {
        write_file(picked, "video");
        write_file(saved, "clip");
        fs::create_directories(folder);
        write_file(folder / "combat.log", "log");
    }
};

TEST_F(AdmittedFilesTest, OpenedFilesOutliveTheRunAndNothingElseDoes) {
    {
        AdmittedFiles run;
        run.keep_in(store);
        run.remember(picked);
        run.admit(saved);      // picked in a save dialog, or written by the core
        run.remember(folder);  // a folder is never kept: it would admit all below it for good
        EXPECT_TRUE(run.is_admitted(picked));
        EXPECT_TRUE(run.is_admitted(saved));
        EXPECT_TRUE(run.is_admitted(folder / "combat.log"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    AdmittedFiles next;
    next.keep_in(store);
    EXPECT_TRUE(next.is_admitted(picked));
    EXPECT_TRUE(next.is_remembered(picked));
    EXPECT_FALSE(next.is_admitted(saved));
    EXPECT_FALSE(next.is_admitted(folder / "combat.log"));
    EXPECT_FALSE(next.is_remembered(saved));
}

TEST_F(AdmittedFilesTest, AFileThatIsGoneIsDroppedFromTheList) {
    {
        AdmittedFiles run;
        run.keep_in(store);
        run.remember(picked);
        run.remember(saved);
    }
    fs::remove(picked);
    AdmittedFiles next;
    next.keep_in(store);
    EXPECT_FALSE(next.is_admitted(picked));
    EXPECT_TRUE(next.is_admitted(saved));
    Json kept = Json::parse(read_file(store));
    EXPECT_EQ(kept, Json({{"picked_files", Json::array({saved.string()})}}));

    // A file put back under the same name is not admitted again until it is picked again.
    write_file(picked, "someone else's");
    AdmittedFiles later;
    later.keep_in(store);
    EXPECT_FALSE(later.is_admitted(picked));
}

TEST_F(AdmittedFilesTest, AnUnreadableListAdmitsNothingAndIsReplaced) {
    for (const char* text : {"{not json", "[\"/etc/passwd\"]", "{\"picked_files\": [\"relative.mp4\", 7]}"}) {
        write_file(store, text);
        AdmittedFiles run;
        run.keep_in(store);
        EXPECT_FALSE(run.is_admitted("/etc/passwd")) << text;
        EXPECT_FALSE(run.is_admitted(fs::current_path() / "relative.mp4")) << text;
    }
    AdmittedFiles run;
    run.keep_in(store);
    run.remember(picked);
    EXPECT_EQ(Json::parse(read_file(store)), Json({{"picked_files", Json::array({picked.string()})}}));
}

// A long list of files that are gone no longer holds up the start: it is read off the
// window's thread. Meanwhile a lookup of a kept file waits for the read and is answered as
// before, and a file picked meanwhile is kept beside the ones the list already held.
TEST_F(AdmittedFilesTest, ALongListIsReadLaterAndLookupsWaitForIt) {
    Json long_list = Json::array({picked.string()});
    for (int i = 0; i < 100'000; ++i)
        long_list.push_back((dir.path() / "gone" / (std::to_string(i) + ".mkv")).string());
    write_file(store, Json({{"picked_files", long_list}}).dump());

    AdmittedFiles run;
    run.begin_keeping_in(store);
    run.remember(saved);
    std::thread reader([&] { run.read_kept(); });
    EXPECT_TRUE(run.is_admitted(picked));
    EXPECT_TRUE(run.is_remembered(picked));
    EXPECT_FALSE(run.is_admitted(dir.path() / "gone" / "7.mkv"));
    reader.join();
    EXPECT_EQ(Json::parse(read_file(store)), Json({{"picked_files", Json::array({saved.string(), picked.string()})}}));
}

}  // namespace
}  // namespace tarvio
