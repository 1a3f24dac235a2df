#pragma once
// Final Fantasy XIV through its combat-log tool: the live WebSocket feed first, then the
// log-file tail.
#include "commands/act_ws/ws_feed.hpp"
#include "commands/adapters/adapter.hpp"

namespace tarvio::game {

class FfxivAdapter final : public GameAdapter {
public:
    explicit FfxivAdapter(WsSourceOptions websocket = {}) : websocket_(websocket) {}

    std::string_view key() const override { return "ffxiv"; }
    std::string_view process_hint() const override { return "ffxiv_dx11.exe"; }
    std::span<const EventSource> event_sources() const override;
    boost::asio::awaitable<SourceRun> run_source(GameContext& context, EventSource source,
                                                 CombatDetector& detector) const override;

private:
    WsSourceOptions websocket_;
};

}  // namespace tarvio::game
