/*
 * Exercises whole-file replacement, the moving aside of unreadable files and the lookup of user
 * folders, against real temporary folders and changed environment variables. The file tests check
 * what is left in the folder as well as the returned result. The folder tests set variables step
 * by step, so later checks rely on the values set before them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/env_guard.hpp"
#include "common/files.hpp"
#include "common/temp_dir.hpp"
#include "support/atomic_write.hpp"
#include "support/small_file.hpp"
#include "support/user_dirs.hpp"

namespace {

namespace fs = std::filesystem;

using tarvio::test::mode_of;
using tarvio::test::read_file;
using tarvio::test::write_file;
using TempDir = tarvio::test::TempDir;
using EnvGuard = tarvio::test::EnvGuard;

TEST(AtomicWrite, CreatesWithModeAndReplacesWholeFile) {
    TempDir dir;
    auto target = dir.path() / "settings.json";
    ASSERT_TRUE(tarvio::write_file_atomically(target, "first version, longer", 0600));
    EXPECT_EQ(mode_of(target), 0600u);
    // The second text is shorter, so any remainder of the first would show in the read below.
    ASSERT_TRUE(tarvio::write_file_atomically(target, "second", 0600));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    // One entry means the temporary file is gone after both writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    // The parent folder is not created for the caller; its absence is returned as the system's
    // error.
    auto missing = tarvio::write_file_atomically(dir.path() / "nope" / "x.json", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // Renaming over a folder fails after the temporary file was written; it must be removed.
    fs::create_directory(dir.path() / "taken");
    auto blocked = tarvio::write_file_atomically(dir.path() / "taken", "{}");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// What is at the path before a write, and whether each rule moves it aside.
TEST(KeepAside, MovesOnlyWhatCannotBeReadAndFoldersAndBrokenLinksWhenAsked) {
    using tarvio::AlsoKeepAside;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool moved_alone;         // AlsoKeepAside::Nothing
        bool moved_with_folders;  // AlsoKeepAside::FoldersAndBrokenLinks
    };
    // A refused file and a link to a folder are moved under both rules, a plain folder and a
    // dangling link only under the second. The link to "." leads to the temporary folder itself.
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, false, false},
        {"readable file", [](const fs::path& p) { write_file(p, "good"); }, false, false},
        {"refused file", [](const fs::path& p) { write_file(p, "bad"); }, true, true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false, true},
        {"link to nothing", [](const fs::path& p) { fs::create_symlink("missing", p); }, false, true},
        {"link to a folder", [](const fs::path& p) { fs::create_symlink(".", p); }, true, true},
    };
    const auto readable = [](std::string_view text) { return text == "good"; };
    for (const Case& c : cases) {
        for (AlsoKeepAside also : {AlsoKeepAside::Nothing, AlsoKeepAside::FoldersAndBrokenLinks}) {
            TempDir dir;
            const fs::path target = dir.path() / "x.json";
            c.make(target);
            // Success is also the answer when nothing had to be moved, so the result alone does
            // not tell whether a move took place.
            ASSERT_TRUE(tarvio::keep_aside_if_unreadable(target, readable, also)) << c.what;
            const bool expected = also == AlsoKeepAside::Nothing ? c.moved_alone : c.moved_with_folders;
            // symlink_status looks at the link itself; a plain exists would follow the dangling
            // link and report it missing even after a correct move.
            EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / "x.json.invalid")), expected) << c.what;
            // The entry is at exactly one of the two paths, except in the first case, where
            // neither exists.
            EXPECT_EQ(fs::exists(fs::symlink_status(target)), !expected && std::string_view(c.what) != "nothing")
                << c.what;
        }
    }
}

TEST(UserDirs, ConfigAndDataFollowXdgRules) {
    EnvGuard env;
    env.set("HOME", "/home/player");
    struct Case {
        const char* xdg;
        const char* expected;
    } cases[] = {{nullptr, "/home/player/.config"},
                 {"", "/home/player/.config"},
                 {"relative/dir", "/home/player/.config"},
                 {"/custom/cfg", "/custom/cfg"}};
    // Unset, empty and relative values all fall back to .config under HOME. The absolute row must
    // stay last, because the check after the loop uses the value it leaves behind.
    for (const auto& c : cases) {
        env.set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(tarvio::config_dir(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
    EXPECT_EQ(tarvio::app_config_dir(), fs::path("/custom/cfg/com.kovena.tarvio"));
    env.set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(tarvio::data_dir(), fs::path("/home/player/.local/share"));
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(tarvio::data_dir(), fs::path("/data"));
    // An empty HOME falls back to the password database.
    env.set("HOME", "");
    auto home = tarvio::home_dir();
    // The folder depends on the machine's user, so only its presence can be checked.
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->empty());
}

TEST(UserDirs, VideosFolderComesFromUserDirsFile) {
    TempDir dir;
    EnvGuard env;
    env.set("HOME", "/home/player");
    env.set("XDG_CONFIG_HOME", dir.path().c_str());
    // The config folder is still empty here, so this must come before the loop that writes the
    // file.
    EXPECT_EQ(tarvio::videos_dir(), std::nullopt);  // no user-dirs.dirs

    // $HOME is replaced by the variable's value, \" becomes a plain quote and leading spaces are
    // allowed. A commented line, another key or a relative path gives no folder.
    struct Case {
        const char* line;
        std::optional<fs::path> expected;
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"", fs::path("/home/player/Videos")},
        {"  XDG_VIDEOS_DIR=\"/mnt/clips\"", fs::path("/mnt/clips")},
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"", fs::path("/home/player/My \"Films\"")},
        {"# XDG_VIDEOS_DIR=\"/commented\"", std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
        {"XDG_VIDEOS_DIR=\"relative\"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The unnamed stream truncates the file for each case and closes at the end of the
        // statement, so the text is on disk before videos_dir reads it.
        std::ofstream(dir.path() / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << c.line << "\n";
        EXPECT_EQ(tarvio::videos_dir(), c.expected) << c.line;
    }
}

}  // namespace
