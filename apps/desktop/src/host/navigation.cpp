// The web view stays on the app origin. Links to web, mail and telephone addresses that ask for
// a new window (target _blank, or Ctrl/Shift held) go to the desktop's default application.
#include <cstring>

#include "host/navigation.hpp"

#include "host/app_origin.hpp"
#include "host/host.hpp"

namespace tarvio::host {

namespace {

// A null address counts as not external, so callers can pass on what WebKit returns.
bool is_external_link(const char* uri) {
    return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                   g_str_has_prefix(uri, "mailto:") || g_str_has_prefix(uri, "tel:"));
}

void open_externally(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        g_printerr("[host] could not open %s: %s\n", uri, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// A middle click (button 2) or an activation without the mouse (button 0) does not pass.
bool is_plain_link_click(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_get_mouse_button(action) == 1 && webkit_navigation_action_is_user_gesture(action);
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling. Response
// decisions are a different class, so that branch has to return before the navigation cast below.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
            webkit_policy_decision_ignore(decision);  // never download
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The new window itself is refused whether or not the address was handed to the desktop.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (is_external_link(uri) && is_plain_link_click(action)) open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // App addresses pass before the modifiers are read, so a Ctrl-click that arrives here for an
    // app page still navigates normally.
    if (uri && is_app_uri(uri)) return FALSE;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (is_external_link(uri) && is_plain_link_click(action) && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))
        open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Null tells WebKit that no new web view is provided.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool is_app_uri(const char* uri) {
    const size_t n = std::strlen(APP_ORIGIN);
    return uri && std::strncmp(uri, APP_ORIGIN, n) == 0 && (uri[n] == '\0' || uri[n] == '/');
}

void install_navigation_lock(Host& host) {
    g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
    g_signal_connect(host.view, "create", G_CALLBACK(on_create), &host);
}

}  // namespace tarvio::host
