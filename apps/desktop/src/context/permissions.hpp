#pragma once
// Which host commands ("plugin:{module}|{command}") the page may call. The app's own commands
// carry no permissions and are not checked here.
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::context {

struct AccessEntry {
    std::string command;         // full name, e.g. "plugin:window|minimize"
    std::string window_pattern;  // "main"
    bool local_only = true;      // only pages of the app's own origin
};

// Who is calling: the window's label and whether its page is on the app origin.
struct Caller {
    std::string_view window_label;
    bool local_origin = false;
};

class PermissionChecker {
public:
    PermissionChecker(std::vector<AccessEntry> allowed, Json opener_scope);

    static bool is_host_command(std::string_view name) { return name.starts_with("plugin:"); }
    // Ok when the entry for the full name matches the caller; else "Command {} not allowed by ACL".
    Result<void> check(std::string_view name, const Caller& caller) const;

    const std::vector<AccessEntry>& allowed() const { return allowed_; }
    const Json& opener_scope() const { return opener_scope_; }

private:
    std::vector<AccessEntry> allowed_;  // sorted by command
    Json opener_scope_;
};

// The access list of window "main", resolved from its capability when the program is built.
PermissionChecker main_window_permissions();

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarvio::context
