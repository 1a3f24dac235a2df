// Local raid data the page kept aside: written by the core into the data folder under a dated
// name, whole, for the user alone; and the page's command that asks for it, in the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "desktop/kept_aside.hpp"
#include "support/time_text.hpp"
#include "host/window_harness.hpp"

using namespace window_test;
using namespace tarvio::desktop;
using tarvio::Json;

namespace {

// Copies the file byte for byte. A file that cannot be opened reads as "", the same as an empty
// one.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. When the path is
// missing the expectation fails and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sorts the names because directory_iterator gives entries in no fixed order, and a caller
// compares the result with a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(KeptAside, WritesTheTextWholeUnderADatedNameForTheUserAlone) {
    tarvio::test::TempDir dir("tarvio-kept-aside");
    const fs::path folder = dir.path() / "data" / "com.kovena.tarvio";
    // Taken once and passed to both writes, so they compete for the same dated name however long
    // the first one takes.
    const auto now = std::chrono::system_clock::now();
    // 3 << 20 is 3,145,728 filler bytes, enough to show up a write that stops part way. The text
    // is compared as bytes and need not parse as JSON.
    const std::string text = std::string("{\"version\":9,") + std::string(3 << 20, 'x') + "\"}";
    auto first = kept_aside::write(folder, text, now);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->parent_path(), folder);
    EXPECT_EQ(first->filename(), "local-raid-data-kept-aside-" + tarvio::local_time_name(now) + ".json");
    EXPECT_EQ(read_all(*first), text);
    EXPECT_EQ(mode_of(*first), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);

    // The same second again, and past a link someone left under the next name: nothing is overwritten.
    fs::create_symlink(dir.path() / "elsewhere", folder / kept_aside::file_name(now, 2));
    // The first write holds the plain name and the link holds number 2, so this one has to land on
    // number 3.
    auto second = kept_aside::write(folder, "second", now);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->filename(), kept_aside::file_name(now, 3));
    EXPECT_EQ(read_all(*first), text);
    EXPECT_EQ(read_all(*second), "second");
    // The link dangles. Opening it for writing would have created its target, so a missing target
    // shows the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    // The three entries are the first file, the link and the second file.
    EXPECT_EQ(names_in(folder).size(), 3u) << "no temporary file is left";
}

TEST(KeptAside, AFolderThatCannotBeMadeIsAClearErrorAndLeavesNothing) {
    tarvio::test::TempDir dir("tarvio-kept-aside");
    // A regular file in the place of a parent folder makes creating the folder fail, whatever the
    // user's rights are.
    std::ofstream(dir.path() / "data") << "a file where the folder should be";
    auto written = kept_aside::write(dir.path() / "data" / "com.kovena.tarvio", "{}", std::chrono::system_clock::now());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Could not keep the local raid data in " + (dir.path() / "data").string()),
              std::string::npos)
        << written.error();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data"});
}

TEST(KeptAside, ThePageAsksAndTheCoreChoosesThePath) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto result = run_page_script(display, profile, page_script("host/page_scripts/kept_aside.js"));
    ASSERT_TRUE(result);
    const fs::path folder = profile.root() / "data" / "com.kovena.tarvio";
    const std::string path = (*result)["written"]["ok"]["path"].get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path(), folder) << result->dump();
    EXPECT_EQ(read_all(path), "{\"version\":9}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists("/tmp/chosen-by-the-page"));
    EXPECT_EQ((*result)["missing"]["error"],
              "invalid args `text` for command `plugin:local_data|keep_aside`: command "
              "plugin:local_data|keep_aside missing required key text")
        << result->dump();
}
