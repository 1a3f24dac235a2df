#pragma once
// Turns combat-log lines into fight segments: a segment opens at the first activity line
// outside an excluded zone and closes on a zone change, on the log's wipe or clear command, on
// the combat-log tool's combat flag turning off, or after 25 s without activity. A pull ends on
// the same lines as in the interface's log parser. Times are the caller's wall clock in
// milliseconds since the Unix epoch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvio::game {

struct DetectorEvent {
    enum class Kind { Started, Ended };

    Kind kind = Kind::Started;
    std::optional<std::string> zone_id;
    std::optional<std::string> zone_name;
    // Only on Ended: "wipe" or "clear" where the combat log says so; the Counter-Strike 2
    // listener sends "win" or "loss" and its round number.
    std::optional<std::string> outcome;
    std::optional<std::int32_t> index;

    static DetectorEvent started(std::optional<std::string> zone_id, std::optional<std::string> zone_name);
    static DetectorEvent ended(std::optional<std::string> zone_id, std::optional<std::string> zone_name,
                               std::optional<std::string> outcome = std::nullopt,
                               std::optional<std::int32_t> index = std::nullopt);
    bool operator==(const DetectorEvent&) const = default;
};

// Quiet time after which an open segment ends.
inline constexpr std::int64_t SEGMENT_QUIET_END_MS = 25'000;

class CombatDetector {
public:
    std::optional<DetectorEvent> feed_line(std::string_view line, std::int64_t now_ms);
    std::optional<DetectorEvent> tick(std::int64_t now_ms);
    // Takes the zone of a zone-change line and nothing else: no segment opens or ends.
    // Used to learn the current zone from lines that were written before we started reading.
    void learn_zone(std::string_view line);

    const std::optional<std::int64_t>& last_activity_ms() const { return last_activity_ms_; }
    const std::optional<std::string>& zone_id() const { return zone_id_; }
    const std::optional<std::string>& zone_name() const { return zone_name_; }
    bool in_combat() const { return in_combat_; }

private:
    // True when the line was a zone-change line with enough pieces to name a zone.
    bool take_zone(std::string_view after_type);
    bool in_excluded_zone() const;
    std::optional<DetectorEvent> activity(std::int64_t now_ms);
    // A wipe or clear command ends the open segment with that outcome.
    std::optional<DetectorEvent> director_command(std::string_view line);
    // The combat-log tool's flag turning combat off ends the open segment.
    std::optional<DetectorEvent> combat_flag(std::string_view line);
    // Ends the open segment, if there is one.
    std::optional<DetectorEvent> end_pull(std::optional<std::string_view> outcome);
    DetectorEvent close_segment(std::optional<std::string_view> outcome);

    std::optional<std::int64_t> last_activity_ms_;
    std::optional<std::string> zone_id_;
    std::optional<std::string> zone_name_;
    bool in_combat_ = false;
};

// Zone ids (hexadecimal, as the log writes them) where activity never opens a segment.
bool is_excluded_zone_id(std::string_view zone_id);

}  // namespace tarvio::game
