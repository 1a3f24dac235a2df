#pragma once
// An owning pointer for GObjects (sessions, messages, streams of libsoup and GIO).
#include <glib-object.h>

#include <memory>

namespace tarvio::desktop {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tarvio::desktop
