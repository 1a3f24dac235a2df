// Window "main": undecorated, so the host resizes it from its edges itself and moves it when
// the page's title bar asks; the page hears about size and maximised-state changes.
#include "host/window.hpp"

#include <string>
#include <vector>

#include "host/app_origin.hpp"
#include "host/host.hpp"
#include "host/navigation.hpp"
#include "host/page_channel.hpp"
#include "host/page_recovery.hpp"
#include "host/rendering.hpp"
#include "host/run.hpp"
#include "lib/setup.hpp"

// After the core's headers: Xlib defines None, which one of their enums names.
#include <gdk/gdkx.h>

namespace tarvio::host {

namespace {

// Width of the strip along each side that counts as an edge, in the units of the widget's
// allocation.
constexpr int RESIZE_BORDER = 6;

// Corners are tested before sides, since a point in a corner lies on two sides at once. In an 800
// by 600 widget, (3, 3) is north-west; (794, 300) is east, as 794 >= 800 - 6, while (793, 300) is
// no edge.
std::optional<GdkWindowEdge> edge_at(int width, int height, double x, double y) {
    bool left = x < RESIZE_BORDER, right = x >= width - RESIZE_BORDER;
    bool top = y < RESIZE_BORDER, bottom = y >= height - RESIZE_BORDER;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// X buttons 8 and 9 are the mouse's back and forward: they never reach the web view.
bool is_history_button(guint button) { return button == 8 || button == 9; }

// Returning TRUE ends the event here, and FALSE lets the web view handle it as usual.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (is_history_button(event->button)) return TRUE;
    // GTK reports a double or triple click as an extra event beside the plain presses; that one
    // passes through without replacing the remembered press.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    // Remembered for start_dragging: the page asks for a move only later, and the window manager
    // needs the button, root position and time of the press behind it.
    host.last_press = {event->button, event->x_root, event->y_root, event->time, true};
    // A maximised window is not resized from its edges, so presses there go to the page.
    if (event->button == 1 && !host.maximized) {
        int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
        if (auto edge = edge_at(width, height, event->x, event->y)) {
            gtk_window_begin_resize_drag(GTK_WINDOW(host.window), *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            return TRUE;
        }
    }
    return FALSE;
}

// The default stands for the east edge, the one value of the eight not named above it.
const char* edge_cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        default: return "e-resize";
    }
}

// Near an edge the pointer shows the resize cursor and the page does not see the motion.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    // While the first button is down the motion belongs to the page, so a selection or slider
    // dragged into the border strip keeps following the pointer.
    if (host.maximized || (event->state & GDK_BUTTON1_MASK)) return FALSE;
    auto edge = edge_at(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), event->x,
                        event->y);
    if (!edge) return FALSE;
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), edge_cursor_name(*edge));
    gdk_window_set_cursor(window, cursor);
    // The name lookup gives null when the cursor is not available, and the window then falls back
    // to its parent's cursor. The window holds its own reference, so ours is dropped here.
    if (cursor) g_object_unref(cursor);
    return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    if (is_history_button(event->button)) return TRUE;
    // Only the button pressed last ends the hold. After left down and then right down, last_press
    // is the right button, and releasing the left one changes nothing.
    if (event->button == host.last_press.button) host.last_press.held = false;
    return FALSE;
}

// Sends size and maximised state together from the host's fields, so a caller must store the new
// values before calling it.
void notify_resize(Host& host) {
    deliver_event(host, RESIZE_EVENT,
                  Json{{"width", host.width}, {"height", host.height}, {"maximized", host.maximized}});
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // This event also comes for changes such as gaining focus; the page is told only when the
    // maximised state flips.
    if (maximized != host.maximized) {
        host.maximized = maximized;
        notify_resize(host);
    }
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    // Moving the window sends this event too, so an unchanged size is not reported.
    if (event->width != host.width || event->height != host.height) {
        host.width = event->width;
        host.height = event->height;
        notify_resize(host);
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    // From the commit on, the new document has replaced the old one, whose subscriptions would
    // otherwise receive events nobody in the page expects.
    if (event == WEBKIT_LOAD_COMMITTED) {
        host.page_loaded = true;
        host.listeners.clear();  // a new document subscribes afresh
        host.log_streams.clear();
    }
    // The hook may be unset. It runs after the commit step has cleared the old listeners, so those
    // the new page has added by now are kept.
    if (event == WEBKIT_LOAD_FINISHED && host.on_page_load) host.on_page_load(host);
}

// The web view's own menu would offer Reload, Back, Forward and Inspect, which a desktop
// application has no use for: only the editing actions stay (in text fields and selections),
// and where none applies no menu opens.
bool is_editing_action(WebKitContextMenuAction action) {
    // An allow list: an action not named here, including one that is no stock action, is dropped
    // from the menu.
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
        default: return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Removing an item changes the menu's own list, so the walk goes over a copy. The copy is
    // shallow: freeing it frees the links and not the items.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        // Separators go as well, so a menu left without actions counts zero items and is not
        // shown.
        if (webkit_context_menu_item_is_separator(item) ||
            !is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    quit_application(*static_cast<Host*>(data));
    // TRUE keeps GTK from destroying the window by itself, which leaves the closing to
    // quit_application.
    return TRUE;
}

GdkPixbuf* icon_pixbuf(const context::WindowIcon& icon) {
    // The pixels are copied into the GBytes, and the pixbuf keeps its own reference to them, so it
    // does not depend on the icon's buffer. A row is width * 4 bytes, one each for red, green,
    // blue and alpha: 128 for a 32 pixel wide icon. The caller owns the pixbuf.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Without compositing WebKit draws no backdrop blur, so the page is told to make its glass solid.
constexpr const char* NO_COMPOSITING_SCRIPT = "document.documentElement.dataset.compositing = 'off';";

// Builds the scripts that run before the page's own, at document start, in the top frame and only
// on addresses matching app_pages. That list must end with null. The caller owns the returned
// manager.
WebKitUserContentManager* page_scripts(Host& host, bool composited) {
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    const gchar* app_pages[] = {"tarvio://localhost/*", nullptr};
    std::vector<std::string> sources = {bootstrap_script(host), std::string(MOUSE_NAV_GUARD_SCRIPT)};
    if (!composited) sources.emplace_back(NO_COMPOSITING_SCRIPT);
    for (const std::string& source : sources) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages,
                                                          nullptr);
        webkit_user_content_manager_add_script(scripts, script);
        // The manager keeps its own reference to the script.
        webkit_user_script_unref(script);
    }
    return scripts;
}

}  // namespace

void create_main_window(Host& host, WebKitWebContext* web_context) {
    // At least one window must be configured, because front() on an empty list is undefined.
    const context::WindowSettings& settings = host.context.windows.front();
    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(host.window);
    if (host.application) gtk_window_set_application(window, host.application);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_widget_set_size_request(host.window, 1, 1);
    GdkPixbuf* icon = icon_pixbuf(host.context.icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);

    // Found out before the view is built, since it decides which scripts the view starts with and,
    // at the end, its acceleration policy.
    const bool composited = !is_software_renderer(desktop_gl_renderer());
    WebKitUserContentManager* scripts = page_scripts(host, composited);
    host.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    // The settings object belongs to the view, so it is not released here.
    WebKitSettings* view_settings = webkit_web_view_get_settings(host.view);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(view_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(view_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
    webkit_settings_set_enable_mediasource(view_settings, TRUE);

    // The lock and the signal handlers are put in place before load_app_page is called, so the
    // first load already passes through them.
    install_navigation_lock(host);
    // A widget receives only the events in its mask; without pointer motion the resize cursor
    // would not appear while no button is down.
    gtk_widget_add_events(GTK_WIDGET(host.view),
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    // These handlers run before the view's own, which is why TRUE from them keeps an event from
    // the page. They hold a plain pointer to the host, so the host must outlive the widgets.
    g_signal_connect(host.view, "button-press-event", G_CALLBACK(on_button_press), &host);
    g_signal_connect(host.view, "button-release-event", G_CALLBACK(on_button_release), &host);
    g_signal_connect(host.view, "motion-notify-event", G_CALLBACK(on_motion), &host);
    g_signal_connect(host.view, "load-changed", G_CALLBACK(on_load_changed), &host);
    g_signal_connect(host.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(host.window, "window-state-event", G_CALLBACK(on_window_state), &host);
    g_signal_connect(host.window, "configure-event", G_CALLBACK(on_configure), &host);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(on_delete), &host);

    watch_web_process(host);

    host.stack = gtk_stack_new();
    // The view is a named child of a stack, so another child can be shown in its place without
    // rebuilding the window.
    gtk_stack_add_named(GTK_STACK(host.stack), GTK_WIDGET(host.view), PAGE_CHILD);
    gtk_container_add(GTK_CONTAINER(host.window), host.stack);
    gtk_widget_show_all(host.window);
    gtk_window_present(window);
    if (!composited)
        webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void load_app_page(Host& host) { webkit_web_view_load_uri(host.view, (std::string(APP_ORIGIN) + "/").c_str()); }

// A second start is the user's own act, so on X the request carries the server's current time:
// the window manager then raises and focuses the window instead of only marking it urgent.
void present_main_window(Host& host) {
    // A second start can ask before the window exists or while the application is closing; both
    // requests are ignored.
    if (!host.window || host.quitting) return;
    GtkWindow* window = GTK_WINDOW(host.window);
    gtk_window_deiconify(window);
    GdkWindow* surface = gtk_widget_get_window(host.window);
    // The window's type is checked at run time, as the same build may run on Wayland, where there
    // is no X server time to ask for. Without a realised surface the plain call is used too.
    if (surface && GDK_IS_X11_WINDOW(surface)) gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
    else gtk_window_present(window);
}

void toggle_maximize(Host& host) {
    GtkWindow* window = GTK_WINDOW(host.window);
    // Asks GTK rather than host.maximized, which changes only when on_window_state hears of the
    // new state. That handler also tells the page, so nothing is sent here.
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

void start_dragging(Host& host) {
    // The page's request arrives after the press itself, and by then the button may be up again; a
    // move started then would have no release to end it.
    if (!host.last_press.held) return;
    gtk_window_begin_move_drag(GTK_WINDOW(host.window), static_cast<gint>(host.last_press.button),
                               static_cast<gint>(host.last_press.x_root), static_cast<gint>(host.last_press.y_root),
                               host.last_press.time);
    // The window manager takes over the pointer for the move, so the release may never reach
    // on_button_release. Clearing the mark here also keeps one press from starting two moves.
    host.last_press.held = false;
}

}  // namespace tarvio::host
