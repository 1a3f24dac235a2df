#pragma once
// Sign-in tokens kept for the interface, mirrored to the user's configuration folder.
#include <mutex>
#include <optional>
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::auth {

struct StoredTokens {
    std::optional<std::string> token;
    std::optional<std::string> refresh_token;
};

class TokenStore {
public:
    TokenStore();  // loads the stored pair at once; empty when there is nothing to load

    std::mutex mutex;
    StoredTokens tokens;
};

Result<Json> store_token(const std::string& token, TokenStore& store);
Result<Json> store_tokens(const std::string& token, const std::optional<std::string>& refresh_token,
                          TokenStore& store);
Result<Json> get_stored_token(TokenStore& store);
Result<Json> get_stored_tokens(TokenStore& store);
Result<Json> clear_token(TokenStore& store);

}  // namespace tarvio::auth
