/*
 * Checks the token store's file back end in a temporary configuration folder: which texts load,
 * what exactly is written, with which modes, and what remains after a failure. Building a
 * TokenStore loads tokens.json, and the store and clear calls then change both its memory and the
 * file, so the tests compare the two and build another store where they need a fresh load. The
 * last test lifts the forced back end to see the file chosen when no session bus can be reached.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/auth/token_store.hpp"
#include "common/env_guard.hpp"
#include "common/files.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvio::auth;
using tarvio::Json;

using tarvio::test::mode_of;
using tarvio::test::read_file;
using tarvio::test::write_file;

// Each test gets its own configuration folder and the file back end.
class TokenStoreTest : public ::testing::Test {
protected:
    // Both variables must be set before a test builds its first TokenStore. The tarvio folder is
    // not created here, so a test starts without one unless it makes it.
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", config_.string());
        env_.set("TARVIO_TOKEN_BACKEND", "file");
    }
    fs::path folder() const { return config_ / "tarvio"; }
    fs::path file() const { return folder() / "tokens.json"; }
    void put_file(const std::string& text) {
        fs::create_directories(folder());
        write_file(file(), text);
    }

    tarvio::test::TempDir dir_{"tarvio-tokens"};
    const fs::path& config_ = dir_.path();
    tarvio::test::EnvGuard env_;
};

// Clearing when nothing was ever stored is a success, and neither reading nor clearing may create
// the folder.
TEST_F(TokenStoreTest, FreshProfileAnswersNullsAndClearSucceeds) {
    TokenStore store;
    EXPECT_EQ(get_stored_tokens(store).value().dump(), R"({"token":null,"refresh_token":null})");
    EXPECT_EQ(get_stored_token(store).value(), Json(nullptr));
    EXPECT_EQ(clear_token(store).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(TokenStoreTest, WritesExactFileWithPrivateModesEvenUnderOpenUmask) {
    // Under umask 0 a folder or file made with the usual 0777 or 0666 would stay open to everyone,
    // so the private modes below must come from the store itself.
    mode_t old_mask = ::umask(0);
    TokenStore store;
    auto stored = store_tokens("a\"b", std::string("r"), store);
    ::umask(old_mask);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, Json(nullptr));
    // The comparison is byte for byte: two-space indent, the quote escaped, and no newline at the
    // end.
    EXPECT_EQ(read_file(file()), "{\n  \"token\": \"a\\\"b\",\n  \"refresh_token\": \"r\"\n}");
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    // Only the tokens file is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}), 1);

    TokenStore reloaded;
    EXPECT_EQ(reloaded.tokens, (StoredTokens{"a\"b", "r"}));
}

TEST_F(TokenStoreTest, RefreshTokenChangesOnlyWhenGiven) {
    TokenStore store;
    ASSERT_TRUE(store_tokens("t1", std::string("r1"), store));
    // No refresh token given means keep the one there is: t2 is paired with r1, not with null.
    ASSERT_TRUE(store_tokens("t2", std::nullopt, store));
    EXPECT_EQ(store.tokens, (StoredTokens{"t2", "r1"}));
    ASSERT_TRUE(store_token("t3", store));
    EXPECT_EQ(store.tokens, (StoredTokens{"t3", "r1"}));
    // An empty token is a value of its own: it is written and answered as "", not as null.
    ASSERT_TRUE(store_tokens("", std::string("r2"), store));
    EXPECT_EQ(get_stored_tokens(store).value().dump(), R"({"token":"","refresh_token":"r2"})");
    EXPECT_EQ(read_file(file()), "{\n  \"token\": \"\",\n  \"refresh_token\": \"r2\"\n}");

    ASSERT_TRUE(clear_token(store));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(get_stored_tokens(store).value().dump(), R"({"token":null,"refresh_token":null})");
}

TEST_F(TokenStoreTest, LoadsReadableFilesAndIgnoresOthersWithoutTouchingThem) {
    // An array is read by position, with up to two entries; three are refused. Unknown keys are
    // ignored, but a repeated token key, text after the value, a wrong type, a byte that is not
    // valid UTF-8 or a leading byte order mark empties the whole result, so no half-read pair is
    // ever expected.
    struct Case {
        std::string text;
        StoredTokens expected;
    } cases[] = {
        {R"({"token":"only"})", {"only", std::nullopt}},
        {R"({"token":"t","refresh_token":"r","extra":{"x":1}})", {"t", "r"}},
        {" \n{\"token\": null, \"refresh_token\": \"r\"}\r\n\t", {std::nullopt, "r"}},
        {R"(["t","r"])", {"t", "r"}},
        {R"(["t"])", {"t", std::nullopt}},
        {"[]", {}},
        {R"({"token":"a","token":"b"})", {}},
        {R"({"refresh_token":"a","refresh_token":"b"})", {}},
        {R"({"token":"t"} trailing)", {}},
        {R"({"token":"t"}{})", {}},
        {"", {}},
        {R"(["a","b","c"])", {}},
        {R"({"token":5})", {}},
        {R"("just text")", {}},
        {"{\"token\":\"caf\xE9\"}", {}},
        {"\xEF\xBB\xBF{\"token\":\"t\"}", {}},
    };
    for (const auto& c : cases) {
        put_file(c.text);
        TokenStore store;
        EXPECT_EQ(store.tokens, c.expected) << c.text;
        // Loading leaves even a refused file as it was, byte for byte.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

// A tokens file that cannot be read may still hold a refresh token someone can recover: the
// next sign-in moves it aside (private, like the file) instead of writing over it.
TEST_F(TokenStoreTest, UnreadableFileIsKeptAsideBeforeTheNextWrite) {
    // The closing brace is missing, so the text does not parse although the refresh token is still
    // legible in it.
    const std::string damaged = R"({"token":"t","refresh_token":"keep me")";
    put_file(damaged);
    ::chmod(file().c_str(), 0600);
    TokenStore store;
    EXPECT_EQ(store.tokens, StoredTokens{});
    ASSERT_TRUE(store_tokens("new", std::string("r"), store));
    EXPECT_EQ(read_file(folder() / "tokens.json.invalid"), damaged);
    EXPECT_EQ(mode_of(folder() / "tokens.json.invalid"), 0600u);
    ASSERT_TRUE(store_token("newer", store));  // a readable file is simply replaced
    // The second write found a good file, so it must not have set another copy aside.
    EXPECT_FALSE(fs::exists(folder() / "tokens.json.invalid.2"));
    EXPECT_EQ(TokenStore().tokens, (StoredTokens{"newer", "r"}));
}

// The file is written from the two known values alone: "extra" disappears, and the refresh token
// that was absent is now an explicit null.
TEST_F(TokenStoreTest, RewriteDropsUnknownKeysAndWritesBothKeys) {
    put_file(R"({"token":"old","extra":true})");
    TokenStore store;
    ASSERT_TRUE(store_token("new", store));
    EXPECT_EQ(read_file(file()), "{\n  \"token\": \"new\",\n  \"refresh_token\": null\n}");
}

// A failed write reports its error, yet the store goes on answering with the new value, so the
// session can continue without the file.
TEST_F(TokenStoreTest, FailedWritesKeepNewValueInMemory) {
    // A plain file where the folder belongs.
    write_file(folder(), "not a folder");
    TokenStore store;
    auto result = store_token("fresh", store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "mkdir failed: File exists (os error 17)");
    EXPECT_EQ(get_stored_token(store).value(), Json("fresh"));

    // A folder where the file belongs: the write cannot replace it.
    fs::remove(folder());
    // Creates the folder and, inside it, a directory named tokens.json.
    fs::create_directories(file());
    auto blocked = store_tokens("next", std::string("r"), store);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "write failed: Is a directory (os error 21)");
    EXPECT_EQ(store.tokens, (StoredTokens{"next", "r"}));
    EXPECT_TRUE(fs::is_directory(file()));
    // The one entry is that directory: the failed write left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}), 1);
}

TEST_F(TokenStoreTest, UnreachableKeyringFallsBackToTheFile) {
    env_.set("TARVIO_TOKEN_BACKEND", nullptr);
    // Nothing listens at this path, so the connection to the bus fails and the store has to settle
    // on the file by itself.
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (config_ / "no-bus").string());

    TokenStore store;
    EXPECT_EQ(store.backend, TokenBackend::File);
    ASSERT_TRUE(store_tokens("t", std::string("r"), store));
    EXPECT_EQ(mode_of(file()), 0600u);
}

}  // namespace
