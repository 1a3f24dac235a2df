/*
 * Answers each token command with not_built and that command's own name, without locking or
 * changing the store. A new TokenStore keeps its member defaults, so it is empty and on the File
 * backend.
 */
#include "commands/auth/token_store.hpp"

#include "support/not_built.hpp"

namespace tarvio::auth {

TokenStore::TokenStore() = default;

Result<Json> store_token(const std::string&, TokenStore&) { return not_built("store_token"); }
Result<Json> store_tokens(const std::string&, const std::optional<std::string>&, TokenStore&) {
    return not_built("store_tokens");
}
Result<Json> get_stored_token(TokenStore&) { return not_built("get_stored_token"); }
Result<Json> get_stored_tokens(TokenStore&) { return not_built("get_stored_tokens"); }
Result<Json> clear_token(TokenStore&) { return not_built("clear_token"); }

}  // namespace tarvio::auth
