#pragma once
// The web view stays on the app origin; external links go to the desktop's browser.
namespace tarvio::host {

struct Host;

void install_navigation_lock(Host& host);
// The URI is the app origin or a path under it.
bool is_app_uri(const char* uri);

}  // namespace tarvio::host
