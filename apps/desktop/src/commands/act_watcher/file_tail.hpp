#pragma once
// The combat-log files of the FFXIV combat-log tool: finding its folder in the game's Wine
// prefixes, and following the newest "Network_*.log" in windows of about five seconds.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/act_watcher/runtime_state.hpp"
#include "commands/combat_detector/combat_detector.hpp"
#include "commands/game_process/settings.hpp"
#include "commands/sources/source.hpp"
#include "support/result.hpp"

namespace tarvio::game {

// base / "Advanced Combat Tracker" / "FFXIVLogs"
std::filesystem::path act_logs(const std::filesystem::path& base);
// The known places, in the order they are tried; built afresh at every call.
std::vector<std::filesystem::path> candidate_act_log_dirs();
// The newest "Network_*.log" in the folder; none when the folder is missing or holds none.
Result<std::optional<std::filesystem::path>> latest_network_log(const std::filesystem::path& folder);
// The first candidate that holds a log file.
std::optional<std::filesystem::path> default_act_log_dir();
// The act_log_dir setting when it holds more than white space, else the search.
std::optional<std::filesystem::path> effective_act_log_dir(SettingsState& settings);

struct FileSourceTiming {
    std::chrono::milliseconds window{5000};
    std::chrono::milliseconds interval{750};
    // Wall clock in milliseconds since the Unix epoch, read once per tick.
    std::function<std::int64_t()> now_ms;
};

std::int64_t wall_clock_ms();

// One tick of the window: looks the folder up again, reads what is new (or forgets the file
// when no folder is found), prints a diagnostic that differs from the last one, shows the
// followed file in the status, then ticks the detector whatever happened, so an open fight
// still ends when the log goes quiet. Answers the line printed, if any.
std::optional<std::string> run_tail_tick(GameContext& context, CombatDetector& detector, std::int64_t now_ms);

// The WebSocket feed takes over from the tail: reads what the log gained since the tail's last
// tick, so the feed starts where the tail left off. From then on the tail follows no file.
void catch_up_before_feed(GameContext& context, CombatDetector& detector);
// The feed stopped after feeding `last_line` (none when it fed nothing): the tail takes over
// from there at its next tick.
void note_feed_stopped(GameContext& context, const std::optional<std::string>& last_line);

// The file source: Unavailable when no folder is found, else ticks for one window and
// answers Finished.
boost::asio::awaitable<SourceRun> run_file_source(GameContext& context, CombatDetector& detector,
                                                  FileSourceTiming timing = {});

}  // namespace tarvio::game
