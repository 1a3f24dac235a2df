/*
 * Looks up program names in PATH-style directory lists. The fixture builds a temporary tree for
 * each test, and the files a test adds get a mode that decides whether they count as programs.
 * Lists are passed in as text, so results don't hang on the environment, except in the closing
 * lookup of sh.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "support/program_path.hpp"

namespace fs = std::filesystem;

namespace {

class ProgramPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
        fs::create_directories(root_ / "c" / "tool");
    }

    fs::path write_file(const fs::path& path, mode_t mode) {
        // The unnamed stream closes at the end of this statement; chmod then sets the exact mode,
        // whatever the umask.
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        ::chmod(path.c_str(), mode);
        return path;
    }

    tarvio::test::TempDir dir_{"tarvio-path"};
    // Bound from dir_, which must therefore stay declared before it.
    const fs::path& root_ = dir_.path();
};

TEST_F(ProgramPathTest, FindsFirstExecutableAndSkipsShadowingEntries) {
    write_file(root_ / "a" / "tool", 0644);  // planted, not executable
    auto good = write_file(root_ / "b" / "tool", 0755);
    // root_/c/tool is a directory: not a program.
    std::string path_value = ":relative/dir:.:" + (root_ / "c").string() + ":" + (root_ / "a").string() + ":" +
                             (root_ / "b").string();
    auto found = tarvio::find_program_in("tool", path_value);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, good);
    EXPECT_TRUE(found->is_absolute());
}

TEST_F(ProgramPathTest, RelativePathEntriesAreNeverUsed) {
    write_file(root_ / "a" / "tool", 0755);
    auto old = fs::current_path();
    // From here the entry "a" would reach an executable a/tool, so only refusing relative entries
    // gives no result.
    fs::current_path(root_);
    auto found = tarvio::find_program_in("tool", "a::.");
    fs::current_path(old);
    EXPECT_FALSE(found.has_value());
}

TEST_F(ProgramPathTest, NamesAndMissingPrograms) {
    auto good = write_file(root_ / "b" / "tool", 0755);
    std::string path_value = (root_ / "b").string();
    EXPECT_FALSE(tarvio::find_program_in("", path_value));
    EXPECT_FALSE(tarvio::find_program_in("missing", path_value));
    EXPECT_FALSE(tarvio::find_program_in("tool", ""));
    EXPECT_FALSE(tarvio::find_program_in("b/tool", path_value));
    // An absolute name needs no list, while the relative "b/tool" above is refused.
    EXPECT_EQ(tarvio::find_program_in(good.string(), ""), good);
    EXPECT_TRUE(tarvio::find_program("sh").has_value());
}

}  // namespace
