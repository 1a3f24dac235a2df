/*
 * Turns libsecret's asynchronous calls into blocking ones that give up after a bounded wait. The
 * lookup, store and clear functions first require a known session bus, then hand run_call two
 * lambdas: one starts the operation, the other reads its result. run_call iterates a private main
 * context until on_finished records that result in a heap-allocated Call. All three operations
 * address the same item through one schema and one fixed account, so a new store replaces the
 * earlier secret.
 */
#include "commands/auth/keyring.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvio::auth::keyring {
namespace {

// The two waits add up: a silent keyring holds the caller for about 3000 + 1000 = 4000 ms.
constexpr guint CALL_TIMEOUT_MS = 3000;
constexpr guint CANCEL_GRACE_MS = 1000;

const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.kovena.tarvio.tokens";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

constexpr const char* ACCOUNT = "default";

// One asynchronous libsecret call, run on a private main context until it completes or the
// time-out cancels it. The state is shared with the callback, which may come late.
struct Call {
    // A reference of its own, taken in on_finished and released by run_call.
    GAsyncResult* result = nullptr;
    bool done = false;
    // Once set, the callback owns this object and run_call must not touch it again.
    bool abandoned = false;
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    if (call->abandoned) {
        delete call;
        return;
    }
    // GIO only lends the result for the callback's duration, and finish reads it after the loop
    // has returned.
    call->result = G_ASYNC_RESULT(g_object_ref(result));
    call->done = true;
}

gboolean on_timeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Iterates the context until the call is done or `ms` pass; true when done.
bool wait_for(GMainContext* context, Call* call, guint ms) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(ms);
    g_source_set_callback(timer, on_timeout, &expired, nullptr);
    // The blocking iteration below needs this source to wake it when the keyring stays silent.
    g_source_attach(timer, context);
    while (!call->done && !expired) g_main_context_iteration(context, TRUE);
    // Needed when the call finishes first: a timer left attached would later write to `expired`,
    // which is gone from the stack.
    g_source_destroy(timer);
    g_source_unref(timer);
    return call->done;
}

template <class Start, class Finish>
auto run_call(Start start, Finish finish) -> Result<decltype(finish(nullptr, nullptr))> {
    GMainContext* context = g_main_context_new();
    // Must precede start, because GIO delivers the callback to the context that was the thread's
    // default when the operation began.
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* call = new Call;
    start(cancellable, call);

    bool finished = wait_for(context, call, CALL_TIMEOUT_MS);
    if (!finished) {
        g_cancellable_cancel(cancellable);
        // Cancelling only requests an end; the context must run on for the callback to arrive.
        finished = wait_for(context, call, CANCEL_GRACE_MS);
    }
    Result<decltype(finish(nullptr, nullptr))> outcome = fail("Timed out waiting for the keyring");
    if (finished) {
        GError* error = nullptr;
        auto value = finish(call->result, &error);
        // The error decides, not the value: an empty lookup without an error is a success.
        if (error) {
            outcome = fail(std::string("Keyring error: ") + error->message);
            g_error_free(error);
            // The cached service may belong to a keyring that has gone; the next call looks again.
            secret_service_disconnect();
        } else {
            outcome = std::move(value);
        }
        g_object_unref(call->result);
        delete call;
    } else {
        call->abandoned = true;  // the callback frees it if it ever runs
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return outcome;
}

}  // namespace

bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0] != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    std::error_code ec;
    // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus; the error code overload
    // yields false instead of throwing.
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

Result<std::optional<std::string>> lookup() {
    if (!session_bus_known()) return fail("No session bus");
    auto got = run_call(
        [](GCancellable* cancellable, Call* call) {
            secret_password_lookup(token_schema(), cancellable, on_finished, call, "account", ACCOUNT, nullptr);
        },
        [](GAsyncResult* result, GError** error) -> std::optional<std::string> {
            if (!result) return std::nullopt;
            gchar* secret = secret_password_lookup_finish(result, error);
            if (!secret) return std::nullopt;
            std::string value(secret);
            secret_password_free(secret);
            return value;
        });
    return got;
}

Result<void> store(const std::string& secret) {
    if (!session_bus_known()) return fail("No session bus");
    auto stored = run_call(
        [&secret](GCancellable* cancellable, Call* call) {
            secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, "Tarvio sign-in tokens", secret.c_str(),
                                  cancellable, on_finished, call, "account", ACCOUNT, nullptr);
        },
        [](GAsyncResult* result, GError** error) -> bool {
            return result && secret_password_store_finish(result, error);
        });
    if (!stored) return fail(stored.error());
    // Reached when libsecret returns false without setting an error.
    if (!*stored) return fail("Keyring refused the secret");
    return {};
}

Result<void> clear() {
    if (!session_bus_known()) return fail("No session bus");
    auto cleared = run_call(
        [](GCancellable* cancellable, Call* call) {
            secret_password_clear(token_schema(), cancellable, on_finished, call, "account", ACCOUNT, nullptr);
        },
        [](GAsyncResult* result, GError** error) -> bool {
            if (result) secret_password_clear_finish(result, error);
            // The finish call also returns false when nothing matched, so clearing an empty
            // keyring succeeds; real failures travel through `error`.
            return true;
        });
    if (!cleared) return fail(cleared.error());
    return {};
}

}  // namespace tarvio::auth::keyring
