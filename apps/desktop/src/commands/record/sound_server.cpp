/*
 * Makes blocking requests to a pulse server through libpulse's asynchronous API.
 * connect_sound_server hands out a PulseConnection only after open() has seen its context become
 * ready. Each request then goes through call(), which sends an operation and lets run_until() turn
 * the private loop until that operation stops running; the callbacks meanwhile fill an answer
 * struct on the requester's stack, which is read afterwards. The loop, the context and broken_ are
 * shared by all requests, so one timeout ends the connection for later ones too. The loop does no
 * locking, so calls must not overlap across threads.
 */
#include "commands/record/sound_server.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace tarvio::record {
namespace {

using Clock = std::chrono::steady_clock;

// 3000 ms reads "3 s", while 1500 ms has a remainder and reads "1500 ms".
std::string deadline_text(std::chrono::milliseconds deadline) {
    if (deadline.count() % 1000 == 0) return std::to_string(deadline.count() / 1000) + " s";
    return std::to_string(deadline.count()) + " ms";
}

// What a call's callback heard.
struct SuccessAnswer {
    bool answered = false;
    bool success = false;
};

void on_success(pa_context*, int success, void* answer) { *static_cast<SuccessAnswer*>(answer) = {true, success != 0}; }

struct LoadAnswer {
    bool answered = false;
    // Pulse also reports a failed load with this value, so a refusal and a callback that never ran
    // look alike to load_module.
    std::uint32_t index = PA_INVALID_INDEX;
};

void on_loaded(pa_context*, std::uint32_t index, void* answer) { *static_cast<LoadAnswer*>(answer) = {true, index}; }

struct ModulesAnswer {
    bool ended = false;
    bool failed = false;
    std::vector<LoadedModule> modules;
};

// Runs once per module with end at 0, then a last time with no module: end is positive after a
// complete list and negative on an error. A failed list therefore sets both flags.
void on_module(pa_context*, const pa_module_info* info, int end, void* data) {
    auto& answer = *static_cast<ModulesAnswer*>(data);
    if (end < 0) answer.failed = true;
    if (end != 0) {
        answer.ended = true;
        return;
    }
    // The strings are copied because libpulse keeps info alive only during the callback. Name and
    // argument may be null, which std::string cannot be built from.
    if (info)
        answer.modules.push_back({info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
}

// One connection on a loop of its own, run only while a call waits for its answer.
class PulseConnection final : public SoundServer {
public:
    explicit PulseConnection(std::chrono::milliseconds deadline) : deadline_(deadline) {}
    // The context uses the loop's API, so it is disconnected and released before the loop is
    // freed. Either pointer is null when open() stopped early.
    ~PulseConnection() override {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Must succeed before any request is made: the other methods use context_ without checking it.
    Result<void> open() {
        loop_ = pa_mainloop_new();
        if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tarvio");
        if (!context_) return fail("Cannot reach the sound server: its client could not be set up");
        // A recorder does not start a sound server where none runs: ffmpeg then mixes alone.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail("Cannot reach the sound server: " + server_error());
        // Connecting only starts the handshake, and the state moves on while the loop runs.
        // Waiting also ends on a failed or terminated state, so a refused connection is reported
        // at once and not at the deadline.
        auto settled = run_until([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail("Cannot reach the sound server: " + settled.error());
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return fail("Cannot reach the sound server: " + server_error());
        return {};
    }

    Result<std::vector<LoadedModule>> list_modules() override {
        // The callback writes here through a raw pointer. That holds because call() returns only
        // once the operation has finished or been cancelled, so nothing writes after this frame is
        // gone.
        ModulesAnswer answer;
        auto listed = call([&] { return pa_context_get_module_info_list(context_, on_module, &answer); });
        if (!listed) return fail(listed.error());
        // A refused list still completes its operation, so call() succeeds and only the answer
        // shows the failure.
        if (answer.failed || !answer.ended) return fail(server_error());
        return std::move(answer.modules);
    }

    Result<std::uint32_t> load_module(const std::string& name, const std::string& argument) override {
        LoadAnswer answer;
        auto loaded = call(
            [&] { return pa_context_load_module(context_, name.c_str(), argument.c_str(), on_loaded, &answer); });
        if (!loaded) return fail(loaded.error());
        if (!answer.answered || answer.index == PA_INVALID_INDEX) return fail(server_error());
        return answer.index;
    }

    Result<void> unload_module(std::uint32_t index) override {
        SuccessAnswer answer;
        auto unloaded = call([&] { return pa_context_unload_module(context_, index, on_success, &answer); });
        if (!unloaded) return fail(unloaded.error());
        return agreed(answer);
    }

    Result<void> suspend_sink(const std::string& sink, bool suspend) override {
        SuccessAnswer answer;
        auto sent = call([&] {
            return pa_context_suspend_sink_by_name(context_, sink.c_str(), suspend ? 1 : 0, on_success, &answer);
        });
        if (!sent) return fail(sent.error());
        return agreed(answer);
    }

private:
    // Reads the context's most recent error, so it has to be called before another request changes
    // it.
    std::string server_error() const { return pa_strerror(pa_context_errno(context_)); }

    // Runs the loop until done() holds. Past the deadline, or where the loop fails, the
    // connection is given up: a late answer could no longer be told from the next one's.
    Result<void> run_until(const std::function<bool()>& done) {
        // The end is fixed once for the whole wait: events that do not satisfy done() use up the
        // time and do not extend it.
        const auto end = Clock::now() + deadline_;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
            if (left.count() <= 0) return give_up("the sound server did not answer within " + deadline_text(deadline_));
            // The loop takes its timeout as an int of microseconds, which holds about 35 minutes.
            // A longer remainder is cut to that and the next round waits again; 3 s is at most
            // 3,000,000 and fits.
            const int timeout_us = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
            // The order is the loop's own protocol: prepare sets the timeout, poll waits, and
            // dispatch runs the callbacks that change what done() sees. The first negative result
            // skips the remaining steps.
            if (pa_mainloop_prepare(loop_, timeout_us) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return give_up("the connection to the sound server failed");
        }
        return {};
    }

    // Keeps the reason so that each later call() fails with the same words without sending
    // anything.
    std::unexpected<std::string> give_up(std::string reason) {
        broken_ = reason;
        pa_context_disconnect(context_);
        return fail(std::move(reason));
    }

    // Sends a call and waits for its answer; its callback then holds what the server said.
    Result<void> call(const std::function<pa_operation*()>& send) {
        if (!broken_.empty()) return fail(broken_);
        pa_operation* operation = send();
        // No operation means the request was never sent, so there is nothing to wait for or
        // release.
        if (!operation) return fail(server_error());
        auto waited = run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!waited) pa_operation_cancel(operation);
        // The state is read before the unref, which may free the operation. A cancelled operation
        // has also stopped running, so only the done state counts as an answer.
        const bool done = waited && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        if (!waited) return fail(waited.error());
        if (!done) return fail(server_error());  // the connection ended meanwhile
        return {};
    }

    // A completed operation proves only that a reply came; the success flag holds the server's
    // verdict.
    Result<void> agreed(const SuccessAnswer& answer) const {
        if (!answer.answered || !answer.success) return fail(server_error());
        return {};
    }

    std::chrono::milliseconds deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string broken_;  // why the connection was given up; empty while it serves
};

}  // namespace

Result<std::unique_ptr<SoundServer>> connect_sound_server(std::chrono::milliseconds deadline) {
    auto connection = std::make_unique<PulseConnection>(deadline);
    // On failure the unique_ptr destroys the connection, which releases whatever open() had set
    // up.
    if (auto opened = connection->open(); !opened) return fail(opened.error());
    return connection;
}

}  // namespace tarvio::record
