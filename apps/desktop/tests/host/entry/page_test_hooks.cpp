#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "page_test_hooks.hpp"

#include "host/host.hpp"

namespace tarvio::test_hooks {

namespace {

using host::Host;

bool quit_after_script() {
    const char* quit = std::getenv("TARVIO_TEST_QUIT_AFTER_SCRIPT");
    return quit && std::string(quit) == "1";
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::printf("TEST-ERROR %s\n", error ? error->message : "unknown");
        g_clear_error(&error);
    } else {
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::printf("TEST-RESULT %s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    std::fflush(stdout);
    if (quit_after_script()) host::quit_application(host);
}

// Runs the script once, on the first page load.
void run_test_script(Host& host, const std::string& file) {
    if (host.test_script_started) return;
    host.test_script_started = true;
    std::printf("TEST-LOADED\n");
    std::fflush(stdout);
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    webkit_web_view_call_async_javascript_function(host.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, &host);
}

}  // namespace

void install(RunOptions& options) {
    if (const char* fail = std::getenv("TARVIO_TEST_FAIL_CONTEXT"); fail && std::string(fail) == "1") {
        options.version_text = "not-a-version";  // the context builder cannot read it
    }
    const char* file = std::getenv("TARVIO_TEST_SCRIPT_FILE");
    if (!file || !*file) return;
    options.page_loaded = [script = std::string(file)](host::Host& host) { run_test_script(host, script); };
}

}  // namespace tarvio::test_hooks
