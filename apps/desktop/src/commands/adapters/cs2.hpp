#pragma once
// Counter-Strike 2's game-state posts: a loopback HTTP listener that runs in five-second
// windows, its socket open from one window to the next, and turns the round phase into one
// fight segment per round.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/adapters/adapter.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::game {

inline constexpr std::uint16_t GSI_PORT = 37019;

// The two fixed answers, byte for byte.
inline constexpr std::string_view GSI_REJECTION =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view GSI_ACCEPTANCE = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Limits of one request, and of the connections served at once.
inline constexpr std::size_t GSI_HEADER_LIMIT = 1'048'576;
inline constexpr std::size_t GSI_BODY_LIMIT = 1'048'576;
inline constexpr std::size_t GSI_CONNECTION_LIMIT = 64;

struct Cs2RoundState {
    std::optional<std::string> map;
    std::optional<std::string> team;
    // The round now live, counted from 1.
    std::optional<std::int32_t> round;
    bool in_round = false;
};

// The round record behind its lock. It outlives every run of the listener, so a round that
// went live in one window can end in a later one.
class Cs2RoundTracker {
public:
    // Applies one post and answers the segment event it produces, if any.
    std::optional<DetectorEvent> apply(const Json& post);
    // The game is no longer followed: a round still live ends now (its number, no outcome),
    // and the record starts from nothing for the next match.
    std::optional<DetectorEvent> end_match();
    Cs2RoundState snapshot();

private:
    std::mutex mutex_;
    Cs2RoundState state_;
};

// True for a header field that only browsers send (Origin, Sec-Fetch-*), in any case.
bool is_browser_field(std::string_view name);

struct GsiListenerOptions {
    std::uint16_t port = GSI_PORT;  // 0 takes any free port
    std::chrono::milliseconds window{5000};
    // For each connection's whole request, head and body, and its answer.
    std::chrono::milliseconds request_deadline{2000};
    // How long the socket stays open after a window for the next one to begin.
    std::chrono::milliseconds linger{2000};
    // Told the port each time the socket is bound.
    std::function<void(std::uint16_t)> on_bound;
};

// The listener while the game is followed: one listening socket that stays open from one
// window to the next, so no post is refused at a window's end, and the connections it serves
// beside each other. The socket closes when no window follows within the linger.
class GsiListener {
public:
    GsiListener(const boost::asio::any_io_executor& executor, EventHub& events, Cs2RoundTracker& rounds,
                GsiListenerOptions options);
    // Closes the socket; connections being served finish on their own.
    ~GsiListener();
    GsiListener(const GsiListener&) = delete;
    GsiListener& operator=(const GsiListener&) = delete;

    // One run: binds unless the socket is still open, then one accept window. Finished after
    // the window, Unavailable when the address cannot be bound (after a 5 s wait).
    boost::asio::awaitable<SourceRun> run_window();
    // Closes the socket now and waits for the connections being served.
    boost::asio::awaitable<void> close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One run with a socket of its own, closed after the window once its connections are served.
boost::asio::awaitable<SourceRun> run_gsi_listener(EventHub& events, Cs2RoundTracker& rounds,
                                                   GsiListenerOptions options);

class Cs2Adapter final : public GameAdapter {
public:
    explicit Cs2Adapter(Cs2RoundTracker& rounds, GsiListenerOptions listener = {})
        : rounds_(rounds), options_(std::move(listener)) {}

    std::string_view key() const override { return "cs2"; }
    std::string_view process_hint() const override { return "cs2.exe"; }
    std::span<const EventSource> event_sources() const override;
    boost::asio::awaitable<SourceRun> run_source(GameContext& context, EventSource source,
                                                 CombatDetector& detector) const override;

private:
    Cs2RoundTracker& rounds_;
    GsiListenerOptions options_;
    // Made by the first run, on the runtime of the context; kept across runs.
    mutable std::unique_ptr<GsiListener> listener_;
};

// The native Linux build of the game runs as an executable of exactly this name.
inline constexpr std::string_view CS2_NATIVE_EXECUTABLE = "cs2";

}  // namespace tarvio::game
