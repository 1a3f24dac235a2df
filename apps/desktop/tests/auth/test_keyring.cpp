/*
 * Runs the token store against a real gnome-keyring-daemon on a private D-Bus session bus. The bus
 * is started once and serves every test until the process exits, while each test gets its own home
 * folder and its own keyring process. The fixture points the environment at both before the daemon
 * starts. The tests then store pairs, stop and restart the keyring, and build a new TokenStore
 * whenever they want to see what a fresh start would load from the keyring or from tokens.json.
 */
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
#include "common/files.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvio::auth;
using namespace std::chrono_literals;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Forks and runs argv[0] with this process's environment, so variables must be set before the
// call. A program that cannot be run shows only as exit status 127 in the child; a failed fork
// comes back as -1, which stop() ignores.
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

// Returns only after the process is reaped. The guard matters: kill() with 0 would signal the
// test's own process group, and with -1 every process it may signal.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool tools_installed() { return executable("/usr/bin/gnome-keyring-daemon") && executable("/usr/bin/dbus-daemon"); }

// A private session bus for the whole process (it keeps its first bus connection), with an
// unlocked gnome-keyring on it for the length of one test.
class KeyringTest : public ::testing::Test {
protected:
    // The check of bus_dir_ makes a repeated run of the suite reuse the running bus. bus_path()
    // reads bus_dir_, so the folder has to exist first.
    static void SetUpTestSuite() {
        if (!tools_installed() || bus_dir_) return;
        bus_dir_ = new tarvio::test::TempDir("tarvio-bus");
        // A bus that starts no services: a stopped keyring stays away.
        fs::path config = bus_path().parent_path() / "bus.conf";
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete on disk before the daemon reads it.
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:path=" << bus_path().string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        // With --nofork the daemon stays the process that was started, so bus_ is the right pid to
        // stop later.
        bus_ = start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
        // The bus is stopped before the folder with its socket is deleted. The lambda captures
        // nothing because atexit() takes a plain function; it reaches both through static members.
        std::atexit([] {
            stop(bus_);
            delete bus_dir_;
        });
    }

    static fs::path bus_path() { return bus_dir_->path() / "bus"; }

    void SetUp() override {
        if (!tools_installed()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "config");
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path().string());
        env_.set("XDG_RUNTIME_DIR", root_.string());
        env_.set("HOME", (root_ / "home").string());
        env_.set("XDG_DATA_HOME", (root_ / "home" / "data").string());
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
        env_.set("TARVIO_TOKEN_BACKEND", nullptr);
        ASSERT_TRUE(tarvio::test::eventually([] { return fs::exists(bus_path()); }, 5s)) << "no session bus";
        // Comes last because the daemon inherits the variables set above and needs the bus to be
        // listening. A fatal failure inside it also keeps the test body from running.
        start_keyring();
    }

    // Started again on the same files, it opens the same login keyring.
    void start_keyring() {
        int password[2];
        ASSERT_EQ(::pipe2(password, O_CLOEXEC), 0);  // the child keeps only its stdin copy
        keyring_ = start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         password[0]);
        ::close(password[0]);
        // Four bytes fit in the pipe's buffer, so this does not wait for the daemon to read.
        // Closing the write end afterwards ends the daemon's input.
        ASSERT_EQ(::write(password[1], "test", 4), 4);
        ::close(password[1]);
        // The unlocked login keyring exists once its file is written; stores then need no prompt.
        fs::path login = root_ / "home" / "data" / "keyrings" / "login.keyring";
        ASSERT_TRUE(tarvio::test::eventually([&] { return fs::exists(login); }, 5s)) << "no login keyring";
        // On a first start nothing is stored yet, so a value here means that the keyring answered,
        // not that it found a pair. After a restart the login file is already there, and this is
        // the wait that counts.
        ASSERT_TRUE(tarvio::test::eventually([] { return keyring::lookup().has_value(); }, 5s))
            << "keyring did not answer";
    }

    // Resetting the pid makes a second call harmless, as when TearDown() follows a test that
    // stopped the keyring itself.
    void stop_keyring() {
        stop(keyring_);
        keyring_ = -1;
    }

    void TearDown() override { stop_keyring(); }

    fs::path tokens_file() const { return root_ / "config" / "tarvio" / "tokens.json"; }

    tarvio::test::TempDir dir_{"tarvio-keyring"};
    // Refers into dir_, which must therefore stay declared before it.
    const fs::path& root_ = dir_.path();
    tarvio::test::EnvGuard env_;
    pid_t keyring_ = -1;
    static inline tarvio::test::TempDir* bus_dir_ = nullptr;
    static inline pid_t bus_ = -1;
};

TEST_F(KeyringTest, PairLivesInTheKeyringAndAnOldFileIsRetired) {
    fs::create_directories(tokens_file().parent_path());
    std::ofstream(tokens_file()) << R"({"token":"old","refresh_token":"r0"})";

    TokenStore first;
    EXPECT_EQ(first.backend, TokenBackend::Keyring);
    EXPECT_EQ(first.tokens, (StoredTokens{"old", "r0"}));  // carried over from the file
    // Only the token is given, so the refresh token r0 from the file must move into the keyring
    // with it before the file goes.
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

// The pair outlives a keyring that stops answering: it goes to the file, the file is read while
// the keyring is away and wins over the older pair in the keyring once it is back.
TEST_F(KeyringTest, FailedKeyringWriteKeepsThePairInTheFile) {
    using tarvio::test::mode_of;
    using tarvio::test::read_file;
    TokenStore store;
    ASSERT_EQ(store.backend, TokenBackend::Keyring);
    ASSERT_TRUE(store_tokens("old", std::string("r0"), store));
    EXPECT_FALSE(fs::exists(tokens_file()));

    stop_keyring();
    // With no umask in the way, the modes checked below are the ones the store itself asked for.
    // The old mask is restored before the first assertion that could leave the test.
    mode_t old_mask = ::umask(0);
    auto stored = store_tokens("new", std::string("r1"), store);
    ::umask(old_mask);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(read_file(tokens_file()), "{\n  \"token\": \"new\",\n  \"refresh_token\": \"r1\"\n}");
    EXPECT_EQ(mode_of(tokens_file()), 0600u);
    EXPECT_EQ(mode_of(tokens_file().parent_path()), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tokens_file().parent_path()), fs::directory_iterator{}), 1);

    TokenStore keyring_away;
    EXPECT_EQ(keyring_away.tokens, (StoredTokens{"new", "r1"}));

    // Neither keyring nor file: the file's error.
    fs::remove(tokens_file());
    // A directory under the file's name makes the file write fail while the keyring is still
    // stopped.
    fs::create_directory(tokens_file());
    auto blocked = store_token("next", store);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "write failed: Is a directory (os error 21)");
    fs::remove(tokens_file());
    // Puts the pair back in the file: the store still has r1 in memory, so the file holds new and
    // r1 again, while the stopped keyring's own files still have old and r0.
    ASSERT_TRUE(store_token("new", store));

    start_keyring();
    // A fatal failure in a helper returns only from the helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    TokenStore back;
    EXPECT_EQ(back.backend, TokenBackend::Keyring);
    EXPECT_EQ(back.tokens, (StoredTokens{"new", "r1"}));
    ASSERT_TRUE(store_token("newer", back));
    EXPECT_FALSE(fs::exists(tokens_file()));
    // The file is gone by now, so this pair can only have come from the keyring.
    TokenStore moved;
    EXPECT_EQ(moved.tokens, (StoredTokens{"newer", "r1"}));
}

// The keyring is down during the sign-out and still has the pair "kept" in its files when it
// starts again. The new store must come up empty all the same.
TEST_F(KeyringTest, SigningOutSticksWhenTheKeyringCannotBeCleared) {
    TokenStore store;
    ASSERT_EQ(store.backend, TokenBackend::Keyring);
    ASSERT_TRUE(store_tokens("kept", std::string("r"), store));

    stop_keyring();
    ASSERT_TRUE(clear_token(store));

    start_keyring();
    ASSERT_FALSE(HasFatalFailure());
    TokenStore after;
    EXPECT_EQ(after.tokens, StoredTokens{});
}

}  // namespace
