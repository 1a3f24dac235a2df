#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/auth/keyring.hpp"
#include "commands/auth/token_store.hpp"
#include "common/env_guard.hpp"
#include "common/eventually.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvio::auth;
using namespace std::chrono_literals;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

pid_t start(const std::vector<std::string>& argv, int stdin_fd = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A private session bus with an unlocked gnome-keyring on it, for the length of one test.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!executable("/usr/bin/gnome-keyring-daemon") || !executable("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "config");
        fs::path bus = root_ / "bus";
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string());
        env_.set("XDG_RUNTIME_DIR", root_.string());
        env_.set("HOME", (root_ / "home").string());
        env_.set("XDG_DATA_HOME", (root_ / "home" / "data").string());
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
        env_.set("TARVIO_TOKEN_BACKEND", nullptr);

        bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()});
        ASSERT_TRUE(tarvio::test::eventually([&] { return fs::exists(bus); }, 5s)) << "no session bus";
        int password[2];
        ASSERT_EQ(::pipe2(password, O_CLOEXEC), 0);  // the child keeps only its stdin copy
        keyring_ = start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         password[0]);
        ::close(password[0]);
        ASSERT_EQ(::write(password[1], "test", 4), 4);
        ::close(password[1]);
        // The unlocked login keyring exists once its file is written; stores then need no prompt.
        fs::path login = root_ / "home" / "data" / "keyrings" / "login.keyring";
        ASSERT_TRUE(tarvio::test::eventually([&] { return fs::exists(login); }, 5s)) << "no login keyring";
        ASSERT_TRUE(tarvio::test::eventually([] { return keyring::lookup().has_value(); }, 5s)) << "keyring did not answer";
    }

    void TearDown() override {
        stop(keyring_);
        stop(bus_);
    }

    fs::path tokens_file() const { return root_ / "config" / "tarvio" / "tokens.json"; }

    tarvio::test::TempDir dir_{"tarvio-keyring"};
    const fs::path& root_ = dir_.path();
    tarvio::test::EnvGuard env_;
    pid_t bus_ = -1, keyring_ = -1;
};

TEST_F(KeyringTest, PairLivesInTheKeyringAndAnOldFileIsRetired) {
    fs::create_directories(tokens_file().parent_path());
    std::ofstream(tokens_file()) << R"({"token":"old","refresh_token":"r0"})";

    TokenStore first;
    EXPECT_EQ(first.backend, TokenBackend::Keyring);
    EXPECT_EQ(first.tokens, (StoredTokens{"old", "r0"}));  // carried over from the file
    ASSERT_TRUE(store_token("new", first));
    EXPECT_FALSE(fs::exists(tokens_file()));

    TokenStore second;
    EXPECT_EQ(second.tokens, (StoredTokens{"new", "r0"}));
    ASSERT_TRUE(store_tokens("t", std::string("a\"b"), second));
    EXPECT_FALSE(fs::exists(tokens_file()));

    TokenStore third;
    EXPECT_EQ(third.tokens, (StoredTokens{"t", "a\"b"}));
    ASSERT_TRUE(clear_token(third));
    TokenStore cleared;
    EXPECT_EQ(cleared.tokens, StoredTokens{});
}

}  // namespace
