#pragma once
// GLib glue the host sources share: an owning pointer for GObjects and a way to hand work to
// the main loop from any thread.
#include <glib-object.h>

#include <functional>
#include <memory>

namespace tarvio::host {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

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
