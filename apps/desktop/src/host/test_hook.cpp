// Test-only: with TARVIO_TEST_SCRIPT_FILE set, the host runs that file's JavaScript as the body
// of an async function in the page once the page has loaded, and prints one line
// "TEST-RESULT <json>" (or "TEST-ERROR <message>") on standard output. With
// TARVIO_TEST_QUIT_AFTER_SCRIPT=1 the application then closes as if its window was closed.
// "TEST-LOADED" is printed when the page has loaded. Nothing happens when the variable is unset.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/host.hpp"

namespace tarvio::host {

namespace {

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
    if (quit_after_script()) quit_application(host);
}

}  // namespace

void run_test_script_if_asked(Host& host) {
    const char* file = std::getenv("TARVIO_TEST_SCRIPT_FILE");
    if (!file || !*file) return;
    if (host.test_script_started) return;  // once, on the first page load
    host.test_script_started = true;
    std::printf("TEST-LOADED\n");
    std::fflush(stdout);
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    webkit_web_view_call_async_javascript_function(host.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, &host);
}

}  // namespace tarvio::host
