#pragma once
// Window "main": undecorated, resized from its edges and moved by the host itself.
#include <webkit2/webkit2.h>

namespace tarvio::host {

struct Host;

void create_main_window(Host& host, WebKitWebContext* web_context);
// Loads the app's start page into the window.
void load_app_page(Host& host);
// Shows the window in front, as a second start of the application asks.
void present_main_window(Host& host);
void toggle_maximize(Host& host);
void start_dragging(Host& host);

}  // namespace tarvio::host
