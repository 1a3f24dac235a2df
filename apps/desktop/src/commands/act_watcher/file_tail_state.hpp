#pragma once
// Where the combat-log file tail stands; kept for the whole run so a window carries on
// where the previous one stopped, and a log made newest again carries on where it was left.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarvio {
class EventHub;
}

namespace tarvio::game {

class CombatDetector;

// What the WebSocket feed had read when it stopped: the tail takes over from there.
struct FeedHandover {
    std::filesystem::path log;     // the newest log when the feed stopped
    std::uint64_t read_up_to = 0;  // the end of its complete lines then
    std::string last_line;         // the last line the feed fed the detector
};

struct FileTailState {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> last_message;  // the diagnostic printed last
    std::uint64_t offset = 0;                 // complete lines of `file` read up to here
    // Lines of `file` only teach the zone until one read has reached its end.
    bool catching_up = false;
    // Every log met in this run, and the end of its lines already fed (by the tail or the feed)
    // or already there when the tail began to follow its folder.
    std::map<std::filesystem::path, std::uint64_t> read_up_to;
    // Set when the feed stops; the next tick moves the tail past what the feed had read.
    std::optional<FeedHandover> handover;

    // Reads every new complete line of the newest log in the folder into the detector and
    // sends the events it answers. Answers a diagnostic, or none when all went well.
    // A log met before in this run carries on where it was left. A log met while following
    // nothing from its folder (at start, or after a change of folder) already holds fights
    // from before: its lines only teach the detector the zone, and the folder's other logs
    // count as read to their end. A new log in the same folder (rotation) is read from its
    // start.
    std::optional<std::string> tick(EventHub& events, const std::filesystem::path& folder, CombatDetector& detector,
                                    std::int64_t now_ms);
    // No file followed any more (its folder is gone); the places of the logs met are kept.
    void reset();
    // The feed fed the detector up to `last_line` and stopped: every log of the folder counts
    // as read to the end of its complete lines, and the newest one up to that line, once it is
    // found there. Nothing changes when the feed fed no line.
    void feed_stopped(const std::filesystem::path& folder, const std::optional<std::string>& last_line);

private:
    void take_over_from_feed();
    // Makes `newest` the followed file, at the place this run's rules give it.
    void follow(const std::filesystem::path& newest);
    // The folder's logs not met yet count as read to the end of their complete lines.
    void count_logs_as_read(const std::filesystem::path& folder, const std::filesystem::path& except);
};

}  // namespace tarvio::game
