#include "commands/adapters/ffxiv.hpp"

#include <array>

#include "commands/act_watcher/file_tail.hpp"

namespace tarvio::game {

std::span<const EventSource> FfxivAdapter::event_sources() const {
    static constexpr std::array<EventSource, 2> sources{EventSource::Websocket, EventSource::File};
    return sources;
}

boost::asio::awaitable<SourceRun> FfxivAdapter::run_source(GameContext& context, EventSource source,
                                                           CombatDetector& detector) const {
    switch (source) {
        case EventSource::Websocket: co_return co_await run_websocket_source(context, detector, websocket_);
        case EventSource::File: co_return co_await run_file_source(context, detector);
        case EventSource::Gsi: break;
    }
    co_return SourceRun::Unavailable;
}

}  // namespace tarvio::game
