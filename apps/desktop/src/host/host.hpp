#pragma once
// The window host's state for one run. Only host sources include this (GTK and WebKit inside).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "host/page_recovery.hpp"
#include "desktop/updater.hpp"
#include "lib/core.hpp"
#include "lib/dispatch.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::host {

class MediaServer;
struct LogStream;

inline constexpr const char* APP_SCHEME = "tarvio";
inline constexpr const char* APP_ORIGIN = "tarvio://localhost";
inline constexpr const char* IPC_PATH_PREFIX = "/__ipc/";
inline constexpr const char* IPC_KEY_HEADER = "X-Tarvio-Key";
// Window notification the page listens to for its title bar (size or maximised state changed).
inline constexpr const char* RESIZE_EVENT = "tarvio://resize";
// Told once to the page that the host loaded again after its web process ended: {reason}, where
// the reason is "crashed" or "memory". A page that listens after the news came still hears it.
inline constexpr const char* PAGE_RELOADED_EVENT = "tarvio://page-reloaded";
// Answer type that names a one-time loopback URL holding the raw bytes.
inline constexpr const char* BYTES_URL_TYPE = "application/x-tarvio-bytes-url";
// The same for a large JSON answer.
inline constexpr const char* JSON_URL_TYPE = "application/x-tarvio-json-url";
// Answer type that says the web extension delivers the raw bytes to the call itself.
inline constexpr const char* BYTES_IN_PAGE_TYPE = "application/x-tarvio-bytes-in-page";
// The call's id, which the start script sends with every command.
inline constexpr const char* CALL_ID_HEADER = "X-Tarvio-Call";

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
    MediaServer& media;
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
    updater::UpdaterConfig update_config;
    std::map<long long, updater::UpdateOffer> update_offers;
    long long next_update_id = 1;
    bool installing_update = false;

    // Combat logs the page is reading in chunks; a new document starts with none.
    std::map<long long, std::shared_ptr<LogStream>> log_streams;
    long long next_log_stream = 1;
};

// A page request that reached the channel, answered exactly once on the main thread.
class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // With the host, raw bytes go to the page through the web extension or over loopback HTTP
    // (the scheme reads small chunks); a command's answer is then held by a shared_ptr.
    explicit PendingAnswer(WebKitURISchemeRequest* request, Host* host = nullptr)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), host_(host) {}
    ~PendingAnswer();
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void json(const Json& value);
    void raw(RawFile file);
    void error(int status, const std::string& message);
    void reply(Reply reply);

private:
    void finish(GInputStream* stream, gint64 size, int status, const char* content_type);
    void raw_over_loopback(RawFile file);
    WebKitURISchemeRequest* request_;
    Host* host_;
    bool done_ = false;
};

// page_channel.cpp
std::string bootstrap_script(const Host& host);
std::string content_security_policy(const context::AppContext& context, int media_port);
void register_app_scheme(Host& host, WebKitWebContext* web_context);
void deliver_event(Host& host, const std::string& name, const Json& payload, long long only_listener = -1);
void attach_event_sink(Host& host);

// host_commands.cpp: "plugin:{module}|{command}" after the permission check.
void run_host_command(Host& host, const std::string& name, const Json& args, std::shared_ptr<PendingAnswer> answer);

// updater_commands.cpp: "plugin:updater|check", "plugin:updater|download_and_install" and
// "plugin:updater|confirm_start" (the page has started: an installed update is kept; answers the
// news of a roll-back once, or null).
void check_for_update(Host& host, const Json& args, std::shared_ptr<PendingAnswer> answer);
void download_and_install_update(Host& host, const Json& args, std::shared_ptr<PendingAnswer> answer);
void confirm_update_start(Host& host, const Json& args, std::shared_ptr<PendingAnswer> answer);

// upload_channel.cpp: "plugin:upload|check" and "plugin:upload|send"; false for other names.
bool run_upload_command(Host& host, const std::string& name, const Json& args, std::shared_ptr<PendingAnswer> answer);

// log_stream.cpp: "plugin:log_stream|open", "|read" and "|close"; false for other names.
bool run_log_stream_command(Host& host, const std::string& name, const Json& args,
                            std::shared_ptr<PendingAnswer> answer);

// dialogs.cpp
std::string any_case_pattern(const std::string& extension);
void show_file_dialog(Host& host, bool save, const Json& args, std::shared_ptr<PendingAnswer> answer);

// single_instance.cpp
inline constexpr int ALREADY_RUNNING_STATUS = 1;
struct Instance {
    GtkApplication* application;
    UniqueFd lock;  // the data folder's lock, held for the life of this image
};
// This process as the one instance over its data folder, or the status to end with at once: 0
// when the running instance was asked to show its window, non-zero (the message written to
// standard error) when the folder's lock is held or the application cannot register.
std::expected<Instance, int> claim_instance(const std::string& identifier);
// Gives up the name on the bus before an in-place restart, so the new image can take it.
void release_instance_name(GtkApplication* application);

// page_bytes.cpp
// The web extension's folder for an executable at this path (beside it in a build, or at its
// installed place); none when neither holds it.
std::optional<std::filesystem::path> find_web_extension(const std::filesystem::path& executable);
// Hands the open file to the page's web process for the page's call `call`; `done` runs once on
// the main thread, with the file back where no extension took it. `failure` starts the error text.
void offer_bytes_to_page(Host& host, const std::string& call, RawFile file, std::string failure,
                         std::move_only_function<void(std::optional<RawFile>)> done);

// window.cpp
void create_main_window(Host& host, WebKitWebContext* web_context);
// Loads the app's start page into the window.
void load_app_page(Host& host);
// Shows the window in front, as a second start of the application asks.
void present_main_window(Host& host);
void toggle_maximize(Host& host);
void start_dragging(Host& host);

// page_recovery.cpp: loads the page again when its web process ends.
inline constexpr const char* PAGE_CHILD = "page";
void watch_web_process(Host& host);

// navigation.cpp
void install_navigation_lock(Host& host);
bool is_app_uri(const char* uri);

// run.cpp
void quit_application(Host& host);

}  // namespace tarvio::host
