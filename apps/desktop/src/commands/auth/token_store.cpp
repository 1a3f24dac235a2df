#include "commands/auth/token_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "commands/auth/keyring.hpp"
#include "support/atomic_write.hpp"
#include "support/os_error.hpp"
#include "support/pretty_json.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"
#include "support/user_dirs.hpp"

namespace tarvio::auth {
namespace {

namespace fs = std::filesystem;

constexpr const char* TOKEN_KEY = "token";
constexpr const char* REFRESH_KEY = "refresh_token";

bool file_backend_forced() {
    const char* value = std::getenv("TARVIO_TOKEN_BACKEND");
    return value && std::string_view(value) == "file";
}

// A string or null; anything else makes the pair unreadable.
bool read_optional_string(const Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

std::optional<StoredTokens> tokens_from_value(const Json& value) {
    StoredTokens tokens;
    if (value.is_object()) {
        if (auto it = value.find(TOKEN_KEY); it != value.end() && !read_optional_string(*it, tokens.token))
            return std::nullopt;
        if (auto it = value.find(REFRESH_KEY); it != value.end() && !read_optional_string(*it, tokens.refresh_token))
            return std::nullopt;
        return tokens;
    }
    if (value.is_array()) {
        if (value.size() > 2) return std::nullopt;
        if (value.size() > 0 && !read_optional_string(value[0], tokens.token)) return std::nullopt;
        if (value.size() > 1 && !read_optional_string(value[1], tokens.refresh_token)) return std::nullopt;
        return tokens;
    }
    return std::nullopt;
}

// Creates every missing folder of `path` with mode 0700; an existing folder is fine.
Result<void> make_private_folders(const fs::path& path) {
    fs::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return fail(os_error_text(error));
    }
    return {};
}

Result<void> write_to_file(const StoredTokens& tokens) {
    auto config = config_dir();
    if (!config) return fail("Could not resolve config directory");
    fs::path folder = *config / "tarvio";
    if (auto made = make_private_folders(folder); !made) return fail("mkdir failed: " + made.error());
    std::string text = pretty_json(to_json(tokens));
    if (auto written = write_file_atomically(folder / "tokens.json", text, 0600); !written)
        return fail("write failed: " + written.error());
    return {};
}

void remove_file_quietly() {
    if (auto path = storage_path()) ::unlink(path->c_str());
}

// A keyring that fails or does not answer never costs the pair: it goes to the file instead,
// which wins at the next start and moves into the keyring on the next store.
Result<void> write_to_keyring(const StoredTokens& tokens) {
    if (!keyring::store(compact_json(to_json(tokens)))) return write_to_file(tokens);
    remove_file_quietly();  // the keyring holds this very pair; a file copy would keep it in the clear
    return {};
}

// A file there that cannot be read as a pair may still hold a refresh token: it is moved
// aside, never written over or removed by a store. A folder or a link to nothing is left for
// the write to report.
Result<void> keep_unreadable_file_aside() {
    auto path = storage_path();
    if (!path) return {};
    return keep_aside_if_unreadable(
        *path, [](std::string_view text) { return parse_stored_tokens(text).has_value(); }, AlsoKeepAside::Nothing);
}

Result<void> write_to_disk(const TokenStore& store) {
    if (auto kept = keep_unreadable_file_aside(); !kept) return fail("write failed: " + kept.error());
    return store.backend == TokenBackend::Keyring ? write_to_keyring(store.tokens) : write_to_file(store.tokens);
}

// None when there is no file or it cannot be read as a pair.
std::optional<StoredTokens> load_readable_file() {
    auto path = storage_path();
    if (!path) return std::nullopt;
    auto text = read_small_file(*path);
    if (!text || !*text) return std::nullopt;
    return parse_stored_tokens(**text);
}

}  // namespace

std::optional<fs::path> storage_path() {
    auto config = config_dir();
    if (!config) return std::nullopt;
    return *config / "tarvio" / "tokens.json";
}

Json to_json(const StoredTokens& tokens) {
    Json value = Json::object();
    value[TOKEN_KEY] = tokens.token ? Json(*tokens.token) : Json(nullptr);
    value[REFRESH_KEY] = tokens.refresh_token ? Json(*tokens.refresh_token) : Json(nullptr);
    return value;
}

std::optional<StoredTokens> parse_stored_tokens(std::string_view text) {
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    int token_keys = 0, refresh_keys = 0;
    auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == TOKEN_KEY) ++token_keys;
            if (key == REFRESH_KEY) ++refresh_keys;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || token_keys > 1 || refresh_keys > 1) return std::nullopt;
    return tokens_from_value(value);
}

TokenStore::TokenStore() {
    if (!file_backend_forced()) {
        if (auto found = keyring::lookup()) {
            backend = TokenBackend::Keyring;
            // A file is left only by a keyring write that failed or by a run before the
            // keyring, so it holds the newer pair.
            if (auto from_file = load_readable_file()) tokens = *from_file;
            else if (*found) tokens = parse_stored_tokens(**found).value_or(StoredTokens{});
            return;
        }
    }
    tokens = load_readable_file().value_or(StoredTokens{});
}

Result<Json> store_token(const std::string& token, TokenStore& store) {
    std::lock_guard lock(store.mutex);
    store.tokens.token = token;
    if (auto written = write_to_disk(store); !written) return fail(written.error());
    return Json(nullptr);
}

Result<Json> store_tokens(const std::string& token, const std::optional<std::string>& refresh_token,
                          TokenStore& store) {
    std::lock_guard lock(store.mutex);
    store.tokens.token = token;
    if (refresh_token) store.tokens.refresh_token = *refresh_token;
    if (auto written = write_to_disk(store); !written) return fail(written.error());
    return Json(nullptr);
}

Result<Json> get_stored_token(TokenStore& store) {
    std::lock_guard lock(store.mutex);
    return store.tokens.token ? Json(*store.tokens.token) : Json(nullptr);
}

Result<Json> get_stored_tokens(TokenStore& store) {
    std::lock_guard lock(store.mutex);
    return to_json(store.tokens);
}

Result<Json> clear_token(TokenStore& store) {
    std::lock_guard lock(store.mutex);
    store.tokens = StoredTokens{};
    if (store.backend == TokenBackend::Keyring && !keyring::clear()) {
        // The keyring still holds the pair: an empty pair in the file wins at the next start,
        // so signing out sticks.
        if (write_to_file(store.tokens)) return Json(nullptr);
    }
    remove_file_quietly();
    return Json(nullptr);
}

}  // namespace tarvio::auth
