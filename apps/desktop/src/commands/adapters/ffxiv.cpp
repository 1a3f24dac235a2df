#include "commands/adapters/ffxiv.hpp"

#include <array>

#include "commands/act_watcher/file_tail.hpp"

namespace tarvio::game {

namespace {

// The feed runs alone only when the player chose it; otherwise the adapter's own order runs the
// log's tail right after it.
bool follows_own_order(GameContext& context) {
    return context.settings.snapshot().event_source.value_or("auto") != "websocket";
}

}  // namespace

std::span<const EventSource> FfxivAdapter::event_sources() const {
    static constexpr std::array<EventSource, 2> sources{EventSource::Websocket, EventSource::File};
    return sources;
}

boost::asio::awaitable<SourceRun> FfxivAdapter::run_source(GameContext& context, EventSource source,
                                                           CombatDetector& detector) const {
    switch (source) {
        case EventSource::Websocket: {
            WsSourceOptions options = websocket_;
            // In the adapter's own order the log's tail runs next and spaces the attempts.
            options.wait_after_failure = !follows_own_order(context);
            co_return co_await run_websocket_source(context, detector, options);
        }
        case EventSource::File: co_return co_await run_file_source(context, detector);
        case EventSource::Gsi: break;
    }
    co_return SourceRun::Unavailable;
}

}  // namespace tarvio::game
