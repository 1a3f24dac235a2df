#pragma once
// Entry of the desktop application: builds the core and the context, opens window "main" and
// runs the window loop until the window closes. Returns the process exit status.
#include <functional>
#include <optional>
#include <string>

namespace tarvio {

namespace host {
struct Host;
}

// What a test build's own entry may set; the application's entry leaves everything unset.
struct RunOptions {
    std::optional<std::string> version_text;
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
    std::string update_trusted_ca_file;
    // Called on every finished load of the page.
    std::function<void(host::Host&)> page_loaded;
    // Called once the window is shown, before its page is loaded; false: the page is not loaded.
    std::function<bool(host::Host&)> window_shown;
};

int run(int argc, char** argv, const RunOptions& options = {});

namespace host {
// Hides the window at once and ends the window loop; run() then stops the capture and ends.
void quit_application(Host& host);
}  // namespace host

}  // namespace tarvio
