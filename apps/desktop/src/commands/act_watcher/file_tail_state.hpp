#pragma once
// Where the combat-log file tail stands; kept for the whole run so a window carries on
// where the previous one stopped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvio {
class EventHub;
}

namespace tarvio::game {

class CombatDetector;

struct FileTailState {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> last_message;  // the diagnostic printed last
    std::uint64_t offset = 0;                 // complete lines of `file` read up to here
    // Lines of `file` only teach the zone until one read has reached its end.
    bool catching_up = false;

    // Reads every new complete line of the newest log in the folder into the detector and
    // sends the events it answers. Answers a diagnostic, or none when all went well.
    // A log met while following nothing from its folder (at start, or after a change of
    // folder) already holds fights from before: its lines only teach the detector the zone.
    // A newer log in the same folder (rotation) is read from its start.
    std::optional<std::string> tick(EventHub& events, const std::filesystem::path& folder,
                                    CombatDetector& detector, std::int64_t now_ms);
    // No file followed any more (its folder is gone).
    void reset();
};

}  // namespace tarvio::game
