#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "page_test_hooks.hpp"

#include "host/host.hpp"

namespace tarvio::test_hooks {

namespace {

using host::Host;

bool quit_after_script() {
    const char* quit = std::getenv("TARVIO_TEST_QUIT_AFTER_SCRIPT");
    return quit && std::string(quit) == "1";
}

// One script run: the last one prints its result as TEST-RESULT (and may quit); one followed by
// a script after the page's reload prints TEST-STEP.
struct ScriptRun {
    Host* host;
    bool last;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    const char* label = run->last ? "TEST-RESULT" : "TEST-STEP";
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::printf("TEST-ERROR %s\n", error ? error->message : "unknown");
        g_clear_error(&error);
    } else {
        // The page wrote its result as JSON text itself (see run_script).
        char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        std::printf("%s %s\n", label, json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    std::fflush(stdout);
    if (run->last && quit_after_script()) host::quit_application(*run->host);
}

std::string read_script(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void run_script(Host& host, const std::string& file, bool last) {
    // The result crosses to this process as JSON text written in the page: a value handed over
    // as it is may come back with the keys of its objects in another order.
    const std::string body = "const result = await (async () => {\n" + read_script(file) +
                             "\n})();\nreturn result === undefined ? undefined : JSON.stringify(result);";
    webkit_web_view_call_async_javascript_function(host.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, new ScriptRun{&host, last});
}

struct TestScripts {
    std::string first;
    std::string after_reload;  // empty: none
    bool reload_script_started = false;
    int loads = 0;
};

// A start that ends once its window is shown, before its page: by a crash, or held without a
// page for the test to end it.
bool at_window(const std::string& what) {
    std::printf("TEST-WINDOW\n");
    std::fflush(stdout);
    if (what == "crash") {
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::abort();
    }
    return what != "hold";
}

// Runs the script once, on the first page load; the one after a reload, on the next. Every
// load after the first is told with its number, counting the first as 1.
void run_test_scripts(Host& host, TestScripts& scripts) {
    ++scripts.loads;
    if (scripts.loads > 1) {
        std::printf("TEST-PAGE-LOADED %d\n", scripts.loads);
        std::fflush(stdout);
    }
    if (!host.test_script_started) {
        host.test_script_started = true;
        std::printf("TEST-LOADED\n");
        std::fflush(stdout);
        run_script(host, scripts.first, scripts.after_reload.empty());
        return;
    }
    if (scripts.after_reload.empty() || scripts.reload_script_started) return;
    scripts.reload_script_started = true;
    std::printf("TEST-RELOADED\n");
    std::fflush(stdout);
    run_script(host, scripts.after_reload, true);
}

}  // namespace

void install(RunOptions& options) {
    if (const char* fail = std::getenv("TARVIO_TEST_FAIL_CONTEXT"); fail && std::string(fail) == "1") {
        options.version_text = "not-a-version";  // the context builder cannot read it
    }
    if (const char* what = std::getenv("TARVIO_TEST_AT_WINDOW"); what && *what) {
        options.window_shown = [what = std::string(what)](host::Host&) { return at_window(what); };
    }
    const char* file = std::getenv("TARVIO_TEST_SCRIPT_FILE");
    if (!file || !*file) return;
    const char* after_reload = std::getenv("TARVIO_TEST_RELOAD_SCRIPT_FILE");
    auto scripts = std::make_shared<TestScripts>(TestScripts{file, after_reload ? after_reload : ""});
    options.page_loaded = [scripts](host::Host& host) { run_test_scripts(host, *scripts); };
}

}  // namespace tarvio::test_hooks
