// Start-up: the core's state, the application context on a thread of its own, then the window
// and its loop. When the window closes a running capture is stopped and the process ends.
#include "host/run.hpp"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands/record/commands.hpp"
#include "context/asset_table.hpp"
#include "desktop/media_server.hpp"
#include "desktop/update_trial.hpp"
#include "desktop/updater.hpp"
#include "host/app_origin.hpp"
#include "host/end_signals.hpp"
#include "host/host.hpp"
#include "host/page_bytes.hpp"
#include "host/page_channel.hpp"
#include "host/single_instance.hpp"
#include "host/window.hpp"
#include "lib/setup.hpp"
#include "support/hex.hpp"

namespace tarvio {

namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr int CONTEXT_FAILURE_STATUS = 101;

struct ContextJob {
    std::string_view version_text;
    std::optional<Result<context::AppContext>> result;
};

void* build_context_on_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "tarvio-context");
    job->result = context::build_app_context(
        context::AssetTable(context::embedded_assets(), context::embedded_inline_script_hashes()), job->version_text);
    return nullptr;
}

// A context that cannot be built is this build's own fault: it counts against a version on trial.
[[noreturn]] void exit_with_context_failure(const std::string& line) {
    desktop::updater::mark_start_failed();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(CONTEXT_FAILURE_STATUS);
}

context::AppContext build_context_or_exit(std::string_view version_text) {
    ContextJob job{version_text, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, build_context_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (error != 0)
        exit_with_context_failure(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) +
                                  " (os error " + std::to_string(error) + ")");
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        exit_with_context_failure("the generated application context failed while it was being built: " +
                                  (job.result ? job.result->error() : std::string("no result")));
    return std::move(**job.result);
}

// Local storage and IndexedDB live under the user's data folder, so they survive restarts.
// The page is the application's only origin and keeps the local raid archive there: it may use
// half of the volume (WebKit's own default stops an origin near 1 GiB, less than a season).
constexpr double ORIGIN_STORAGE_RATIO = 0.5;
constexpr double TOTAL_STORAGE_RATIO = 0.6;

WebKitWebContext* persistent_web_context(const context::AppContext& context) {
    g_autofree char* data = g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr);
    g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, "origin-storage-ratio", ORIGIN_STORAGE_RATIO,
        "total-storage-ratio", TOTAL_STORAGE_RATIO, nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return web_context;
}

// The running executable by the path it was started from, so a restart after an update starts
// the new file.
std::filesystem::path running_executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

desktop::updater::UpdaterConfig update_config(const context::AppContext& context, const RunOptions& options,
                                              const std::filesystem::path& executable) {
    desktop::updater::UpdaterConfig config;
    config.endpoint = options.update_endpoint.value_or(
        context.updater.endpoints.empty() ? std::string() : context.updater.endpoints[0]);
    config.pubkey = options.update_pubkey.value_or(context.updater.pubkey);
    config.running = context.identity.version;
    config.trusted_ca_file = options.update_trusted_ca_file;
    config.executable = executable;
    desktop::updater::remove_cut_downloads(config.executable);
    return config;
}

// An updated version that failed on two starts gives way to the version before it, which this
// process then becomes, before anything of this version runs.
void roll_back_failed_update(const std::filesystem::path& executable, std::string_view version, char** argv) {
    auto checked = desktop::updater::check_update_at_start(executable, version);
    if (!checked) {
        std::fprintf(stderr, "%s\n", checked.error().c_str());
        return;
    }
    if (*checked != desktop::updater::StartCheck::RolledBack) return;
    std::fprintf(stderr, "This version of Tarvio failed to start twice; the version before it is back in place.\n");
    std::fflush(stderr);
    ::execv(executable.c_str(), argv);
    std::fprintf(stderr, "The version before could not be started: %s\n", std::strerror(errno));
}

void set_up_window(host::Host& host) {
    start_background_integration(host.core);
    webkit_web_view_evaluate_javascript(host.view, MOUSE_NAV_GUARD_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    // The files the user picked in earlier runs: a long list is read once the window is up.
    host.core.runtime.spawn_blocking([&admitted = host.core.admitted] { admitted.read_kept(); });
}

// How this start ends counts for a version on trial: ended by a signal it says nothing of the
// version; a window that closed before its page confirmed the start is a failed start.
void note_end_of_start(const host::Host& host, const std::filesystem::path& executable) {
    if (host.end_signal != 0) desktop::updater::forget_start(executable);
    else desktop::updater::mark_start_failed();
}

}  // namespace

namespace host {

void quit_application(Host& host) {
    if (host.quitting) return;
    host.quitting = true;
    if (host.window) gtk_widget_hide(host.window);  // gone at once, even while a capture is being stopped
    g_application_quit(G_APPLICATION(host.application));
}

}  // namespace host

int run(int argc, char** argv, const RunOptions& options) {
    const std::filesystem::path executable = running_executable();
    const std::string_view version_text = options.version_text ? std::string_view(*options.version_text)
                                                               : context::APP_VERSION_TEXT;
    roll_back_failed_update(executable, version_text, argv);

    Core core;
    context::AppContext context = build_context_or_exit(version_text);

    if (sodium_init() < 0) {
        std::fprintf(stderr, "cannot run the application: libsodium failed to initialise\n");
        return CONTEXT_FAILURE_STATUS;
    }
    // The window's class and application id match the installed desktop entry's name.
    g_set_prgname(context.identifier.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        desktop::updater::forget_start(executable);  // no failure of this version
        std::fprintf(stderr, "cannot run the application: the display could not be opened\n");
        return CONTEXT_FAILURE_STATUS;
    }
    // One window over one data folder: a second start shows the first window and ends here.
    auto instance = host::claim_instance(context.identifier);
    if (!instance) {
        // Handing over to the running instance is no failed start of this version.
        if (instance.error() == 0 || instance.error() == host::ALREADY_RUNNING_STATUS)
            desktop::updater::forget_start(executable);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(instance.error());
    }

    // The files the user picks are kept beside the page's own stored data.
    g_autofree char* picked_files = g_build_filename(g_get_user_data_dir(), context.identifier.c_str(),
                                                     "picked-files.json", nullptr);
    core.admitted.begin_keeping_in(picked_files);

    auto dispatcher = std::make_unique<Dispatcher>(core);
    desktop::MediaServer media(
        [&core](const std::filesystem::path& path) { return desktop::media_file_allowed(core, path); },
        host::APP_ORIGIN);
    if (auto started = media.start(); !started) {
        std::fprintf(stderr, "cannot run the application: %s\n", started.error().c_str());
        return CONTEXT_FAILURE_STATUS;
    }

    host::Host host{core, *dispatcher, context, media, std::vector<std::string>(argv, argv + argc)};
    host.ipc_key = random_hex(32);
    host.event_function = "__tarvio_event_" + random_hex(8);
    host.bytes_function = "__tarvio_bytes_" + random_hex(8);
    host.csp = host::content_security_policy(context, media.port());
    host.update_config = update_config(context, options, executable);
    host.on_page_load = options.page_loaded;
    host.application = instance->application;

    WebKitWebContext* web_context = persistent_web_context(context);
    if (auto extension = host::find_web_extension(executable)) {
        webkit_web_context_set_web_extensions_directory(web_context, extension->c_str());
        host.web_extension = true;
    }
    host::register_app_scheme(host, web_context);
    host::attach_event_sink(host);
    host::watch_end_signals(host);
    host::create_main_window(host, web_context);
    if (!options.window_shown || options.window_shown(host)) host::load_app_page(host);
    set_up_window(host);
    g_signal_connect(host.application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         host::present_main_window(*static_cast<host::Host*>(data));
                     }),
                     &host);

    g_application_run(G_APPLICATION(host.application), 0, nullptr);

    host::end_at_once_on_next_signal(host.end_signal != 0);
    note_end_of_start(host, executable);
    core.events.set_sink(nullptr);
    dispatcher.reset();  // finishes the commands already queued
    record::stop_capture_at_exit(core.recorder, core.services);
    media.stop();
    if (host.end_signal != 0) host::end_by_signal(host.end_signal);
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks are detached and hold the core; end here rather than unwind under them.
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace tarvio
