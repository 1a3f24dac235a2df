#pragma once
// The two fight-segment events the page hears, and the one way detector events reach it.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/combat_detector/combat_detector.hpp"
#include "support/event_hub.hpp"
#include "support/json.hpp"

namespace tarvio::game {

inline constexpr const char* SEGMENT_STARTED_EVENT = "session-segment-started";
inline constexpr const char* SEGMENT_ENDED_EVENT = "session-segment-ended";

struct SegmentStarted {
    std::optional<std::string> zone_id;
    std::optional<std::string> zone_name;
    std::int64_t at_epoch = 0;
};

struct SegmentEnded {
    std::optional<std::string> zone_id;
    std::optional<std::string> zone_name;
    std::int64_t at_epoch = 0;
    std::optional<std::string> outcome;
    std::optional<std::int32_t> index;
};

// The events' payloads as the page receives them.
Json to_json(const SegmentStarted& event);
Json to_json(const SegmentEnded& event);

// Stamps the event with the current time in whole seconds and sends it to the page.
void emit_detector_event(EventHub& events, DetectorEvent event);

}  // namespace tarvio::game
