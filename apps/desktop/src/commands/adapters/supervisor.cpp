#include "commands/adapters/supervisor.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/act_watcher/file_tail.hpp"
#include "commands/game_process/commands.hpp"
#include "commands/sources/segment_events.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Lower-cased file names of the running executables.
std::vector<std::string> executable_names(const ProcessLister& list) {
    std::vector<std::string> names;
    for (const ProcessInfo& process : list()) {
        if (!process.exe || !process.exe->has_filename()) continue;
        names.push_back(lower_unicode(path_text(process.exe->filename())));
    }
    return names;
}

bool runs_game(const GameAdapter& adapter, const std::vector<std::string>& names) {
    const std::string hint = lower_unicode(adapter.process_hint());
    return std::ranges::any_of(names, [&](const std::string& name) {
        if (!hint.empty() && name.find(hint) != std::string::npos) return true;
        // The native Linux game never matches the Windows executable's name.
        return adapter.key() == "cs2" && name == CS2_NATIVE_EXECUTABLE;
    });
}

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) {
        if (!text.empty()) text += ',';
        text += key;
    }
    return text;
}

bool serves(const GameAdapter& adapter, EventSource source) {
    return std::ranges::find(adapter.event_sources(), source) != adapter.event_sources().end();
}

asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Runs the sources of one resolved game; true when one of them finished.
asio::awaitable<bool> run_sources(GameContext& context, const GameAdapter& adapter, CombatDetector& detector) {
    std::string preference = context.settings.snapshot().event_source.value_or("auto");
    std::vector<EventSource> sources = sources_to_try(preference, adapter);
    std::erase_if(sources, [&](EventSource source) { return !serves(adapter, source); });
    // No file source runs for this game and preference: the tail follows no file now.
    if (std::ranges::find(sources, EventSource::File) == sources.end()) context.act.set_log_file(std::nullopt);
    for (EventSource source : sources) {
        SourceRun outcome = SourceRun::Unavailable;
        try {
            outcome = co_await adapter.run_source(context, source, detector);
        } catch (...) {
            // A source that throws counts as unavailable; the supervisor must live on.
        }
        if (outcome == SourceRun::Finished) co_return true;
    }
    co_return false;
}

// Ticks the detector for the supervisor's whole life, so a quiet fight ends 25 s after its last
// action whatever runs: between source runs, while no game is followed, and beside the sources
// that do not read the combat log.
asio::awaitable<void> end_quiet_fights(EventHub& events, CombatDetector& detector, std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(period);
        auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        if (std::optional<DetectorEvent> event = detector.tick(wall_clock_ms())) {
            emit_detector_event(events, std::move(*event));
        }
    }
}

// The game resolved this time: the adapter followed, or none.
const GameAdapter* followed_adapter(const GameResolution& resolution) {
    return resolution.kind == GameResolution::Kind::Single ? resolution.adapter : nullptr;
}

asio::awaitable<void> follow_games(GameContext& context, const SupervisorOptions& options, const AdapterTable& table,
                                   Cs2RoundTracker& rounds, CombatDetector& detector) {
    const GameAdapter* followed = nullptr;
    for (;;) {
        std::string preference = context.settings.snapshot().active_game.value_or("auto");
        GameResolution resolution;
        try {
            resolution = resolve_active_game(preference, table, options.list);
        } catch (...) {
            // An unreadable process list finds no game this time.
        }
        const GameAdapter* now_followed = followed_adapter(resolution);
        if (followed == &table.cs2() && now_followed != followed) {
            // Counter-Strike 2 is no longer followed: a round left open ends now, and the next
            // match starts from nothing.
            if (std::optional<DetectorEvent> event = rounds.end_match()) {
                emit_detector_event(context.services.events, std::move(*event));
            }
        }
        followed = now_followed;
        switch (resolution.kind) {
            case GameResolution::Kind::NoGame:
                context.act.set_game(std::nullopt, std::nullopt);
                co_await pause(options.retry_wait);
                break;
            case GameResolution::Kind::Ambiguous:
                context.act.set_game(std::nullopt, joined(resolution.keys));
                co_await pause(options.retry_wait);
                break;
            case GameResolution::Kind::Single:
                context.act.set_game(resolution.adapter->key(), std::nullopt);
                if (!co_await run_sources(context, *resolution.adapter, detector)) co_await pause(options.retry_wait);
                break;
        }
    }
}

asio::awaitable<void> supervise(GameContext context, SupervisorOptions options) {
    // Both belong to the task for its whole life and serve every game.
    CombatDetector detector;
    Cs2RoundTracker rounds;
    const AdapterTable table(rounds, options.gsi, options.websocket);
    // Both run on the supervisor's strand, so they share the detector without a lock.
    co_await (end_quiet_fights(context.services.events, detector, options.tick_period) ||
              follow_games(context, options, table, rounds, detector));
}

}  // namespace

GameResolution resolve_active_game(std::string_view preference, const AdapterTable& table, const ProcessLister& list) {
    if (preference == "cs2") return {GameResolution::Kind::Single, &table.cs2(), {}};
    if (preference == "ffxiv") return {GameResolution::Kind::Single, &table.ffxiv(), {}};
    if (!preference.empty() && preference != "auto") return {};

    const std::vector<std::string> names = executable_names(list);
    std::vector<const GameAdapter*> running;
    for (const GameAdapter* adapter : table.in_order()) {
        if (runs_game(*adapter, names)) running.push_back(adapter);
    }
    if (running.empty()) return {};
    if (running.size() == 1) return {GameResolution::Kind::Single, running.front(), {}};
    GameResolution ambiguous{GameResolution::Kind::Ambiguous, nullptr, {}};
    for (const GameAdapter* adapter : running) ambiguous.keys.emplace_back(adapter->key());
    return ambiguous;
}

std::vector<EventSource> sources_to_try(std::string_view preference, const GameAdapter& adapter) {
    if (preference == "gsi") return {EventSource::Gsi};
    if (preference == "file" || preference == "logfile") return {EventSource::File};
    if (preference == "websocket") return {EventSource::Websocket};
    auto own = adapter.event_sources();
    return {own.begin(), own.end()};
}

void spawn_ingestion_supervisor(GameContext context, SupervisorOptions options) {
    // One strand: the session's reader and ticker share the detector without a lock.
    auto strand = asio::make_strand(context.services.runtime.io());
    asio::co_spawn(strand, supervise(context, std::move(options)), asio::detached);
}

void spawn_ingestion_supervisor(SettingsState& settings, ActRuntimeState& act, CoreServices& services) {
    spawn_ingestion_supervisor(GameContext{settings, act, services});
}

}  // namespace tarvio::game
