#pragma once
// The page's channel to the host: the app scheme serves the embedded interface and takes
// command calls from the script injected into the top frame; events go back by script.
#include <webkit2/webkit2.h>

#include <string>

#include "context/app_context.hpp"
#include "support/json.hpp"

namespace tarvio::host {

struct Host;

inline constexpr const char* IPC_PATH_PREFIX = "/__ipc/";
inline constexpr const char* IPC_KEY_HEADER = "X-Tarvio-Key";
// The call's id, which the start script sends with every command.
inline constexpr const char* CALL_ID_HEADER = "X-Tarvio-Call";
// Window notification the page listens to for its title bar (size or maximised state changed).
inline constexpr const char* RESIZE_EVENT = "tarvio://resize";
// Told once to the page that the host loaded again after its web process ended: {reason}, where
// the reason is "crashed" or "memory". A page that listens after the news came still hears it.
inline constexpr const char* PAGE_RELOADED_EVENT = "tarvio://page-reloaded";

// The script injected at document start into the top frame of app pages: window.__TARVIO__.
std::string bootstrap_script(const Host& host);
std::string content_security_policy(const context::AppContext& context, int media_port);
void register_app_scheme(Host& host, WebKitWebContext* web_context);
// Sends the event to the page's listeners of that name (or to one of them); none listening, or
// no page loaded: nothing is sent.
void deliver_event(Host& host, const std::string& name, const Json& payload, long long only_listener = -1);
// The core's events reach the page from here on, through the main thread.
void attach_event_sink(Host& host);

}  // namespace tarvio::host
