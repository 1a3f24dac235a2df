#pragma once
// The interface every supported game implements, and what passes across it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/act_watcher/runtime_state.hpp"
#include "commands/combat_detector/combat_detector.hpp"
#include "commands/game_process/settings.hpp"
#include "commands/sources/source.hpp"

namespace tarvio::game {

// Adapters live in the supervisor's table for its whole run and are used through references.
class GameAdapter {
public:
    virtual ~GameAdapter() = default;

    virtual std::string_view key() const = 0;
    // A fragment of the game's executable file name, for automatic detection.
    virtual std::string_view process_hint() const = 0;
    virtual std::span<const EventSource> event_sources() const = 0;
    // Does nothing until awaited. The context and the detector stay borrowed until the
    // operation completes; a source the adapter does not serve yields Unavailable at once.
    // Troubles come back as Unavailable or Finished, never as an exception.
    virtual boost::asio::awaitable<SourceRun> run_source(GameContext& context, EventSource source,
                                                         CombatDetector& detector) const = 0;
};

}  // namespace tarvio::game
