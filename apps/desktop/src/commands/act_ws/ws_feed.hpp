#pragma once
// The combat-log tool's live WebSocket feed: one connection is one session that subscribes to
// the log lines and feeds them to the fight detector, with a 750 ms tick for quiet segments.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/act_watcher/runtime_state.hpp"
#include "commands/combat_detector/combat_detector.hpp"
#include "commands/game_process/settings.hpp"
#include "commands/sources/source.hpp"
#include "support/result.hpp"

namespace tarvio::game {

inline constexpr std::string_view DEFAULT_WS_URL = "ws://127.0.0.1:10501/ws";
inline constexpr std::string_view WS_SUBSCRIBE = R"({"call":"subscribe","events":["LogLine"]})";

// The act_ws_url setting when it holds anything but white space, else the default address.
std::string effective_ws_url(SettingsState& settings);

// The log line a feed message carries: "rawLine" without its line end, else the "line" fields
// joined by "|". Nothing for other messages.
std::optional<std::string> log_line_from_json(std::string_view message);

// Where a ws:// address points.
struct WsEndpoint {
    std::string host;  // without brackets for an IPv6 address
    std::string port;
    std::string host_header;
    std::string target;  // path and query, "/" at least
};
Result<WsEndpoint> parse_ws_url(std::string_view url);

// The address with any user information replaced by "***", for messages.
std::string masked_ws_url(std::string_view url);

struct WsSessionOptions {
    // Limit for resolving, connecting and the opening handshake together.
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds tick_period{750};
};

// One connection: Ok when the peer closes or the stream ends, else the error text.
boost::asio::awaitable<Result<void>> run_session(GameContext& context, std::string url, CombatDetector& detector,
                                                 WsSessionOptions options = {});

struct WsSourceOptions {
    WsSessionOptions session;
    std::chrono::milliseconds wait_after_session{4'000};
    // After a failed attempt the source waits too, unless the combat-log tail runs next (the
    // adapter's own order): the tail's window then spaces the attempts, and the log is never left
    // unread while no feed runs, so a fight is seen when its line is written.
    bool wait_after_failure = true;
};

// The WebSocket source: one session, then the wait; Finished after a clean end, Unavailable
// after an error (reported on standard error).
boost::asio::awaitable<SourceRun> run_websocket_source(GameContext& context, CombatDetector& detector,
                                                       WsSourceOptions options = {});

}  // namespace tarvio::game
