// On a software OpenGL the web view's compositor redraws every backdrop blur of the page on the
// CPU at each frame (a dialog over the window then paints at 4 to 5 frames a second). Drawing
// without compositing skips backdrop blurs altogether, and the page makes its glass solid there.
// So the view composites only where the desktop's OpenGL runs on a graphics card.
#include "host/rendering.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tarvio::host {

bool is_software_renderer(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::string_view, 5> software = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                          "swiftshader"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

std::string desktop_gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(probe);
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    std::string renderer;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const GLubyte* text = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(text);
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    if (context) g_object_unref(context);
    gtk_widget_destroy(probe);
    return renderer;
}

}  // namespace tarvio::host
