#pragma once
// Sign-in tokens kept for the interface. The pair lives in the Secret Service keyring when
// one answers; without one, or when a keyring write fails, it goes to <config>/tarvio/tokens.json
// (0600 in a 0700 folder).
//
// TARVIO_TOKEN_BACKEND=file skips the keyring and always uses the file (tests, CI).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::auth {

struct StoredTokens {
    std::optional<std::string> token;
    std::optional<std::string> refresh_token;

    bool operator==(const StoredTokens&) const = default;
};

enum class TokenBackend { File, Keyring };

class TokenStore {
public:
    TokenStore();  // loads the stored pair at once; empty when there is nothing to load

    std::mutex mutex;
    StoredTokens tokens;
    TokenBackend backend = TokenBackend::File;
};

Result<Json> store_token(const std::string& token, TokenStore& store);
Result<Json> store_tokens(const std::string& token, const std::optional<std::string>& refresh_token, TokenStore& store);
Result<Json> get_stored_token(TokenStore& store);
Result<Json> get_stored_tokens(TokenStore& store);
Result<Json> clear_token(TokenStore& store);

// <config>/tarvio/tokens.json; none without a configuration folder.
std::optional<std::filesystem::path> storage_path();

// {"token": ..., "refresh_token": ...}, both keys always present.
Json to_json(const StoredTokens& tokens);

// Reads the file form: an object with "token"/"refresh_token" (string or null, missing is none,
// other keys skipped, a known key twice is an error) or an array of at most two elements.
// Anything after the value, a byte-order mark or invalid UTF-8 makes it unreadable.
std::optional<StoredTokens> parse_stored_tokens(std::string_view text);

}  // namespace tarvio::auth
