// The host's own commands the page may call after the permission check, in one table: window
// controls, event subscriptions, file dialogs, restart, application information, and the
// desktop features' commands (updates, uploads, combat-log reading, kept-aside data).
#include "host/host_commands.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "commands/record/commands.hpp"
#include "desktop/instance_lock.hpp"
#include "desktop/kept_aside.hpp"
#include "host/combat_log_commands.hpp"
#include "host/command_args.hpp"
#include "host/dialogs.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"
#include "host/page_channel.hpp"
#include "host/pending_answer.hpp"
#include "host/run.hpp"
#include "host/single_instance.hpp"
#include "host/updater_commands.hpp"
#include "host/upload_commands.hpp"
#include "host/window.hpp"
#include "support/restart.hpp"

namespace tarvio::host {

namespace {

// The one event that describes a state: a late listener still learns the current game state.
constexpr const char* STATE_EVENT = "game-process-changed";

// Both arguments are read before anything is stored, so a refused call leaves no listener behind.
// or_refuse is handed the answer, and an empty result ends the command with no further reply.
void listen(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto event = or_refuse(args.required("event", read_nonempty_text), answer);
    if (!event) return;
    auto id = or_refuse(args.required<long long>("handler"), answer);
    if (!id) return;
    // The ids form a set, so listening twice with one handler keeps a single entry; the first use
    // of an event name creates its set.
    host.listeners[*event].insert(*id);
    // The page's handler number doubles as the subscription's id: unlisten takes the same number
    // back as eventId.
    answer->json(*id);
    if (*event == STATE_EVENT) {
        if (auto last = host.core.events.last_payload(*event)) {
            // Queued at idle priority, behind work waiting at the default one, so the payload goes
            // out in a later turn of the loop and not inside this call. Name, payload and id are
            // captured by value because args is gone by then; host is captured by reference and
            // must outlive the queue.
            on_main_thread([&host, name = *event, payload = std::move(*last),
                            listener = *id] { deliver_event(host, name, payload, listener); },
                           G_PRIORITY_DEFAULT_IDLE);
        }
    }
    // The news of a reload after the web process ended is told once, to the first to listen.
    if (*event == PAGE_RELOADED_EVENT && host.page_notice) {
        on_main_thread([&host, name = *event, payload = std::move(*host.page_notice),
                        listener = *id] { deliver_event(host, name, payload, listener); },
                       G_PRIORITY_DEFAULT_IDLE);
        // Moving the value out leaves the optional engaged, so without this reset a second
        // listener would be sent an emptied notice.
        host.page_notice.reset();
    }
}

// Removing an unknown event or id is no error: it answers null just as a real removal does. A set
// that becomes empty stays in the map.
void unlisten(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto event = or_refuse(args.required<std::string>("event"), answer);
    if (!event) return;
    auto id = or_refuse(args.required<long long>("eventId"), answer);
    if (!id) return;
    if (auto it = host.listeners.find(*event); it != host.listeners.end()) it->second.erase(*id);
    answer->json(nullptr);
}

// Serves both emit and emit_to; it reads the event and the payload and nothing else, so the two
// behave alike.
void emit(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto event = or_refuse(args.required("event", read_nonempty_text), answer);
    if (!event) return;
    const Json* payload = args.find("payload");
    answer->json(nullptr);
    // A call without a payload still reaches the listeners, with null in its place. No listener id
    // is passed, unlike the single deliveries in listen.
    deliver_event(host, *event, payload ? *payload : Json(nullptr));
}

// Re-executes this program with the same arguments; a running capture is stopped first. The
// program is started by its path, so an update installed over it is what starts.
void restart(Host& host, const CommandArgs&, const std::shared_ptr<PendingAnswer>& answer) {
    // The exec replaces the process without running destructors or exit handlers, so the capture
    // has to be finished here.
    record::stop_capture_at_exit(host.core.recorder, host.core.services);
    release_instance_name(host.application);  // the data folder's lock ends with the exec itself
    const std::filesystem::path& program = host.update_config.executable;
    // Comes back only on failure, with an errno value; after success there is no old program left
    // to answer the page. An empty path in the update settings falls back to the kernel's link to
    // the running program. ENOENT, for example, is reported as "(os error 2)".
    const int error = restart_program(program.empty() ? std::filesystem::path("/proc/self/exe") : program, host.argv);
    answer->error(500, std::string("Could not restart the application: ") + std::strerror(error) + " (os error " +
                           std::to_string(error) + ")");
}

// Writes local raid data the page kept aside as a file in the data folder; the core picks the
// path. Answers {path}.
void keep_local_data_aside(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto text = or_refuse(args.required<std::string>("text"), answer);
    if (!text) return;
    // The text is handed on as it came and is not parsed here; the folder follows from the
    // application's identifier.
    auto written = desktop::kept_aside::write(desktop::instance::data_folder(host.context.identifier), *text,
                                              std::chrono::system_clock::now());
    // A failed write reaches the page as a 500 with its reason, so an answer with a path means the
    // write reported success.
    if (!written) {
        answer->error(500, written.error());
        return;
    }
    answer->json(Json{{"path", written->string()}});
}

// Holds a view of a literal and a plain function pointer, so the table can be constexpr. A lambda
// used as a row must therefore capture nothing and take what it needs from its arguments.
struct HostCommandRow {
    std::string_view name;
    HostCommand run;
};

// Every host command, by its full name.
constexpr HostCommandRow HOST_COMMANDS[] = {
    {"plugin:window|minimize",
     [](Host& h, const CommandArgs&, const auto& a) {
         // GTK passes this to the window manager as a request, so the null answer means asked, not
         // done.
         gtk_window_iconify(GTK_WINDOW(h.window));
         a->json(nullptr);
     }},
    {"plugin:window|toggle_maximize",
     [](Host& h, const CommandArgs&, const auto& a) {
         toggle_maximize(h);
         a->json(nullptr);
     }},
    {"plugin:window|internal_toggle_maximize",
     [](Host& h, const CommandArgs&, const auto& a) {
         // Same function as the row above; neither answer tells the resulting state, which
         // is_maximized reports.
         toggle_maximize(h);
         a->json(nullptr);
     }},
    {"plugin:window|close",
     [](Host& h, const CommandArgs&, const auto& a) {
         // Answered before the quit begins, so the reply does not depend on what the quit takes
         // down.
         a->json(nullptr);
         quit_application(h);
     }},
    {"plugin:window|is_maximized",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(bool(gtk_window_is_maximized(GTK_WINDOW(h.window)))); }},
    {"plugin:window|is_minimized",
     [](Host& h, const CommandArgs&, const auto& a) {
         // There is no GdkWindow until the widget is realized; the answer is then false.
         GdkWindow* w = gtk_widget_get_window(h.window);
         a->json(w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
     }},
    {"plugin:window|is_decorated",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(bool(gtk_window_get_decorated(GTK_WINDOW(h.window)))); }},
    {"plugin:window|is_resizable",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(bool(gtk_window_get_resizable(GTK_WINDOW(h.window)))); }},
    {"plugin:window|is_focused",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(bool(gtk_window_is_active(GTK_WINDOW(h.window)))); }},
    {"plugin:window|is_visible",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(bool(gtk_widget_is_visible(h.window))); }},
    {"plugin:window|title",
     [](Host& h, const CommandArgs&, const auto& a) {
         // GTK gives null for a window that was never titled; the page gets a string in either
         // case.
         const char* title = gtk_window_get_title(GTK_WINDOW(h.window));
         a->json(title ? title : "");
     }},
    {"plugin:window|inner_size",
     [](Host& h, const CommandArgs&, const auto& a) {
         int width = 0, height = 0;
         // GTK counts in logical pixels; the page multiplies by scale_factor for device pixels, so
         // a width of 1280 at scale 2 covers 2560.
         gtk_window_get_size(GTK_WINDOW(h.window), &width, &height);
         a->json(Json{{"width", width}, {"height", height}});
     }},
    {"plugin:window|scale_factor",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(gtk_widget_get_scale_factor(h.window)); }},
    {"plugin:window|start_dragging",
     [](Host& h, const CommandArgs&, const auto& a) {
         start_dragging(h);
         a->json(nullptr);
     }},
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
    {"plugin:event|emit", emit},
    {"plugin:event|emit_to", emit},
    {"plugin:dialog|open",
     [](Host& h, const CommandArgs& args, const auto& a) { show_file_dialog(h, false, args, a); }},
    {"plugin:dialog|save", [](Host& h, const CommandArgs& args, const auto& a) { show_file_dialog(h, true, args, a); }},
    {"plugin:process|restart", restart},
    {"plugin:local_data|keep_aside", keep_local_data_aside},
    {"plugin:updater|check", check_for_update},
    {"plugin:updater|download_and_install", download_and_install_update},
    {"plugin:updater|confirm_start", confirm_update_start},
    {"plugin:app|version",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(h.context.identity.version.text()); }},
    {"plugin:app|name", [](Host& h, const CommandArgs&, const auto& a) { a->json(h.context.identity.name); }},
    {"plugin:app|identifier", [](Host& h, const CommandArgs&, const auto& a) { a->json(h.context.identifier); }},
    {"plugin:app|host_version",
     [](Host& h, const CommandArgs&, const auto& a) { a->json(h.context.identity.version.text()); }},
    {"plugin:app|supports_multiple_windows", [](Host&, const CommandArgs&, const auto& a) { a->json(false); }},
    {"plugin:upload|check", check_upload},
    {"plugin:upload|send", send_upload},
    {"plugin:log_stream|open", open_log_stream},
    {"plugin:log_stream|read", read_log_stream},
    {"plugin:log_stream|close", close_log_stream},
};

// The comparison is exact, case included, and the first match wins. Null for an unknown name is
// what run_host_command turns into the 501.
HostCommand find_host_command(std::string_view name) {
    for (const HostCommandRow& row : HOST_COMMANDS)
        if (row.name == name) return row.run;
    return nullptr;
}

}  // namespace

// Checks no permission itself, so the caller must have done that before. The answer is shared
// because a command such as a file dialog can keep it and reply after this has returned.
void run_host_command(Host& host, const std::string& name, const Json& args, std::shared_ptr<PendingAnswer> answer) {
    HostCommand command = find_host_command(name);
    if (!command) {
        answer->error(501, "Command " + name + " is not supported by this host");
        return;
    }
    // Null, an array or a bare value counts as no arguments, so a command finds its required ones
    // missing instead of meeting a value it cannot look names up in.
    static const Json no_args = Json::object();  // what a call without arguments reads
    command(host, CommandArgs(name, args.is_object() ? args : no_args), answer);
}

}  // namespace tarvio::host
