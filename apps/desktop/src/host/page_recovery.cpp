// The window's answer to the end of its web process: the page again, or, when it keeps ending,
// a plain message in the window with a way to try again or to quit.
#include "host/page_recovery.hpp"

#include <cstdio>

#include "host/app_origin.hpp"
#include "host/host.hpp"
#include "host/navigation.hpp"
#include "host/run.hpp"

namespace tarvio::host {

// Each end is measured from the latest reload, not from the first end. Ends at 0, 10, 20 and 29
// seconds answer ReloadSamePage, LoadStartPage, LoadStartPage and GiveUp, since the last three
// each come within 30 seconds of the reload before.
PageRecovery::Answer PageRecovery::page_ended(Clock::time_point now) {
    // With no reload yet the end is never quick, and one exactly 30 seconds after a reload is not
    // quick either.
    const bool quick = reloaded_at_ && now - *reloaded_at_ < QUICK;
    // A single slow end clears the count, so only an unbroken run of quick ends leads to giving
    // up.
    quick_ends_ = quick ? quick_ends_ + 1 : 0;
    // Returns before the time is stored, because no reload follows this answer.
    if (quick_ends_ >= QUICK_ENDS_BEFORE_GIVING_UP) return Answer::GiveUp;
    reloaded_at_ = now;
    return quick ? Answer::LoadStartPage : Answer::ReloadSamePage;
}

// The time is set rather than cleared, so the load the player asked for counts as a reload: if it
// ends within 30 seconds, that is quick end number one and the start page is loaded.
void PageRecovery::start_afresh(Clock::time_point now) {
    quick_ends_ = 0;
    reloaded_at_ = now;
}

namespace {

constexpr const char* STOPPED_CHILD = "stopped";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it used too much memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended by the host";
        default: return "it crashed or was killed";
    }
}

std::string start_page() { return std::string(APP_ORIGIN) + "/"; }

// Brings the page's child to the front first, since the stopped message may be the one showing
// when the player asks for another load.
void show_page(Host& host, const std::string& uri) {
    gtk_stack_set_visible_child_name(GTK_STACK(host.stack), PAGE_CHILD);
    webkit_web_view_load_uri(host.view, uri.c_str());
}

void on_load_again(GtkButton*, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    host.page_recovery.start_afresh(PageRecovery::Clock::now());
    show_page(host, start_page());
}

void on_quit(GtkButton*, gpointer data) { quit_application(*static_cast<Host*>(data)); }

// In the page's colours, so the window does not turn into another application.
constexpr const char* STOPPED_STYLE =
    ".tarvio-stopped { background-color: #0d0d11; color: #f2f2f5; }"
    ".tarvio-stopped .body { color: #c9c9d2; }";

// A provider added to a style context reaches that widget alone, not its children, so each widget
// with a rule of its own needs this call.
void style_as_page(GtkWidget* widget, const char* css_class, GtkCssProvider* style_sheet) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(style_sheet), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, css_class);
}

// The window's own controls are the page's, so the message brings its own way on or out.
GtkWidget* stopped_message(Host& host) {
    GtkCssProvider* style_sheet = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style_sheet, STOPPED_STYLE, -1, nullptr);
    GtkWidget* backdrop = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    style_as_page(backdrop, "tarvio-stopped", style_sheet);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    // The box is given all the space of the backdrop, and the centre alignments keep it at its own
    // size in the middle.
    gtk_widget_set_vexpand(box, TRUE);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(box, 460, -1);

    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<span size='x-large' weight='bold'>Tarvio's page keeps stopping</span>");
    GtkWidget* body = gtk_label_new(
        "It stopped again right after each of the last reloads, so Tarvio no longer loads it by itself. A running "
        "recording goes on, but fights are not clipped until the page is back.");
    gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(body), 56);
    gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
    style_as_page(body, "body", style_sheet);
    g_object_unref(style_sheet);  // the style contexts hold it

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    GtkWidget* again = gtk_button_new_with_label("Load the page again");
    GtkWidget* quit = gtk_button_new_with_label("Quit Tarvio");
    g_signal_connect(again, "clicked", G_CALLBACK(on_load_again), &host);
    g_signal_connect(quit, "clicked", G_CALLBACK(on_quit), &host);
    gtk_box_pack_start(GTK_BOX(buttons), quit, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), again, FALSE, FALSE, 0);
    // Lets give_up make this the default button once it sits in the window.
    gtk_widget_set_can_default(again, TRUE);

    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), body, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 6);
    gtk_box_pack_start(GTK_BOX(backdrop), box, TRUE, TRUE, 0);
    // Keeps the button findable when give_up shows the same message again. No reference is taken:
    // the button lives as long as the backdrop that contains it.
    g_object_set_data(G_OBJECT(backdrop), "default-button", again);
    return backdrop;
}

void give_up(Host& host) {
    std::fprintf(stderr,
                 "[host] the page stopped again soon after each of its last reloads; it is not loaded again "
                 "until the player asks\n");
    GtkStack* stack = GTK_STACK(host.stack);
    // The message is built at the first giving up and stays in the stack, so later ones reuse it
    // and its buttons are connected once.
    GtkWidget* message = gtk_stack_get_child_by_name(stack, STOPPED_CHILD);
    if (!message) {
        message = stopped_message(host);
        gtk_stack_add_named(stack, message, STOPPED_CHILD);
        // New widgets start hidden, and a stack switches only to a visible child, so this comes
        // before the switch below.
        gtk_widget_show_all(message);
    }
    gtk_stack_set_visible_child_name(stack, STOPPED_CHILD);
    auto* again = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(message), "default-button"));
    // Repeated at every showing, so that Enter loads the page again.
    gtk_widget_grab_default(again);
    gtk_widget_grab_focus(again);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (host.quitting) return;  // a logout ends every process of the session: nothing to bring back
    std::fprintf(stderr, "[host] the page's web process ended: %s\n", reason_text(reason));
    // Stored before any load starts. Every reason but the memory limit is told as "crashed", and
    // after giving up the notice is set too, ahead of the load the player may ask for.
    host.page_notice = Json{{"reason", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed"}};
    switch (host.page_recovery.page_ended(PageRecovery::Clock::now())) {
        case PageRecovery::Answer::ReloadSamePage: {
            const char* uri = webkit_web_view_get_uri(view);
            // The view owns the address text and may replace it when a load begins, so it is
            // copied. A missing address, or one outside the app, falls back to the start page.
            show_page(host, uri && is_app_uri(uri) ? std::string(uri) : start_page());
            break;
        }
        case PageRecovery::Answer::LoadStartPage: show_page(host, start_page()); break;
        case PageRecovery::Answer::GiveUp: give_up(host); break;
    }
}

}  // namespace

// The view must exist by now, and the host must outlive it, as the handler keeps a plain pointer
// to the host.
void watch_web_process(Host& host) {
    g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
}

}  // namespace tarvio::host
