#pragma once
// Handing work to the main loop from any thread: the GTK main thread owns every GTK and WebKit
// object, so work that finishes elsewhere comes back through here.
#include <glib.h>

#include <functional>

namespace tarvio::host {

// Queues the work on the main loop; it runs there later, even when called from the main thread.
inline void on_main_thread(std::move_only_function<void()> work, gint priority = G_PRIORITY_DEFAULT) {
    using Work = std::move_only_function<void()>;
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace tarvio::host
