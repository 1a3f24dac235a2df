/*
 * Decides which host commands the page may call. main_window_permissions turns the grants per
 * module into full command names, each tied to the window "main" and to local pages.
 * PermissionChecker sorts these entries once, and check relies on that order for its binary
 * search. A name without a matching entry is refused, so a new command has to be added to the
 * grants before the page can use it. The opener's URL patterns are only stored here, not tested.
 */
#include "context/permissions.hpp"

#include <algorithm>

namespace tarvio::context {

namespace {

// The views point at string literals, which live as long as the program.
struct ModuleGrant {
    std::string_view module;
    std::vector<std::string_view> commands;
};

// The default sets of the host's core modules, four window controls for the page's title bar,
// the open and save dialogs, restart after an update, the updater,
// the host's streamed upload of a recording, the chunked read of a combat log and the file for
// local data kept aside.
const std::vector<ModuleGrant>& granted_commands() {
    // Built on the first call and then shared by reference. Names are compared exactly in check,
    // so the spelling here must be the one the page sends.
    static const std::vector<ModuleGrant> grants = {
        {"app",
         {"bundle_type", "host_version", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version"}},
        {"dialog", {"open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"local_data", {"keep_aside"}},
        {"log_stream", {"close", "open", "read"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "confirm_start", "download", "download_and_install", "install"}},
        {"upload", {"check", "send"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize"}},
    };
    return grants;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // star is the place of the last "*" seen in the pattern, npos before the first one; mark is
    // the place in the text where the run it covers currently ends.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out covering nothing: the pattern moves past it while the text stays
            // where it is.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts right
            // after it. With "a*bc" on "abbc" the first "b" matches but the next is not "c", so
            // mark goes from 1 to 2 and "bc" then matches the end. Earlier stars need no second
            // try, as the last one can take up whatever they would.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match nothing and are skipped above; any other rest means the text was too
    // short, as with "main?" on "main".
    return p == pattern.size();
}

PermissionChecker::PermissionChecker(std::vector<AccessEntry> allowed, Json opener_scope)
    : allowed_(std::move(allowed)), opener_scope_(std::move(opener_scope)) {
    // check needs entries of one command to stand side by side. Their order among themselves does
    // not matter, because it looks at each until one fits.
    std::sort(allowed_.begin(), allowed_.end(),
              [](const AccessEntry& a, const AccessEntry& b) { return a.command < b.command; });
}

Result<void> PermissionChecker::check(std::string_view name, const Caller& caller) const {
    // Finds the first entry whose command is not less than the name; when the command is not
    // listed, the loop below ends before its first round.
    auto it = std::lower_bound(allowed_.begin(), allowed_.end(), name,
                               [](const AccessEntry& e, std::string_view n) { return e.command < n; });
    // One command may have several entries with different windows or origins. A single entry must
    // satisfy both tests; a window match from one and an origin match from another do not add up.
    for (; it != allowed_.end() && it->command == name; ++it) {
        bool window_ok = glob_match(it->window_pattern, caller.window_label);
        bool context_ok = !it->local_only || caller.local_origin;
        if (window_ok && context_ok) return {};
    }
    // The answer is the same for an unknown command, a wrong window and a foreign origin, so the
    // text alone does not tell which test failed.
    return fail("Command " + std::string(name) + " not allowed by ACL");
}

PermissionChecker main_window_permissions() {
    std::vector<AccessEntry> entries;
    // Each entry is made with local_only set, so a page from another origin gets none of these
    // commands, even in the window "main".
    for (const ModuleGrant& grant : granted_commands())
        for (std::string_view command : grant.commands)
            entries.push_back({"plugin:" + std::string(grant.module) + "|" + std::string(command), "main", true});
    // Lists the mail, telephone and web schemes; other schemes, such as "file:", have no pattern
    // here.
    Json scope = Json::array(
        {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
    return PermissionChecker(std::move(entries), std::move(scope));
}

}  // namespace tarvio::context
