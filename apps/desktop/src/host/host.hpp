#pragma once
// The window host's state for one run: the core it serves, the window and its web view, the
// page's listeners and what the host commands keep between calls. Only host sources include
// this (GTK and WebKit inside). Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "desktop/updater.hpp"
#include "host/page_recovery.hpp"
#include "lib/core.hpp"
#include "lib/dispatch.hpp"
#include "support/json.hpp"

namespace tarvio::desktop {
class MediaServer;
struct LogStream;
}  // namespace tarvio::desktop

namespace tarvio::host {

struct PointerPress {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    bool held = false;
};

struct Host {
    Core& core;
    Dispatcher& dispatcher;
    const context::AppContext& context;
    desktop::MediaServer& media;
    std::vector<std::string> argv;
    GtkApplication* application = nullptr;  // the one instance for its data folder

    std::string ipc_key;         // known only to the script injected into the top frame
    std::string event_function;  // name of the script's event entry on window
    std::string bytes_function;  // name of the script's entry for bytes the web extension delivers
    bool web_extension = false;  // the web context loads the extension (page_bytes.cpp)
    std::string csp;

    GtkWidget* window = nullptr;
    GtkWidget* stack = nullptr;  // the web view (as PAGE_CHILD), or the message shown when its page keeps ending
    WebKitWebView* view = nullptr;
    PointerPress last_press;
    bool maximized = false;
    int width = 0, height = 0;
    bool page_loaded = false;
    bool test_script_started = false;
    // Called on every finished load of the page (test builds hook in here; none otherwise).
    std::function<void(Host&)> on_page_load;
    bool quitting = false;
    int end_signal = 0;  // the signal that asked the application to end, if one did

    PageRecovery page_recovery;
    std::optional<Json> page_notice;  // for the reloaded page, until it listens for it

    std::map<std::string, std::set<long long>> listeners;  // event name -> listener ids of the page

    // Self-update: its settings, the offers the page holds handles for, one install at a time.
    desktop::updater::UpdaterConfig update_config;
    std::map<long long, desktop::updater::UpdateOffer> update_offers;
    long long next_update_id = 1;
    bool installing_update = false;

    // Combat logs the page is reading in chunks; a new document starts with none.
    std::map<long long, std::shared_ptr<desktop::LogStream>> log_streams;
    long long next_log_stream = 1;
};

}  // namespace tarvio::host
