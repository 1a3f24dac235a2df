/*
 * Turns a detector event into one of two page events and sends it through the hub. The event's
 * kind picks the payload type, and the to_json overloads fix its keys. An absent optional is sent
 * as null and not left out, so a payload type has the same keys each time.
 */
#include "commands/sources/segment_events.hpp"

#include <chrono>

namespace tarvio::game {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::int64_t now_epoch_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Json to_json(const SegmentStarted& event) {
    return Json{
        {"zone_id", or_null(event.zone_id)}, {"zone_name", or_null(event.zone_name)}, {"at_epoch", event.at_epoch}};
}

Json to_json(const SegmentEnded& event) {
    return Json{{"zone_id", or_null(event.zone_id)},
                {"zone_name", or_null(event.zone_name)},
                {"at_epoch", event.at_epoch},
                {"outcome", or_null(event.outcome)},
                {"index", or_null(event.index)}};
}

void emit_detector_event(EventHub& events, DetectorEvent event) {
    // Read once before the branch, so the time is that of sending and not one carried by the
    // detector.
    std::int64_t at_epoch = now_epoch_seconds();
    try {
        if (event.kind == DetectorEvent::Kind::Started) {
            // The event was taken by value, so its strings can be moved out. Any kind other than
            // Started goes out as an ended segment.
            SegmentStarted payload{std::move(event.zone_id), std::move(event.zone_name), at_epoch};
            events.emit(SEGMENT_STARTED_EVENT, to_json(payload));
        } else {
            SegmentEnded payload{std::move(event.zone_id), std::move(event.zone_name), at_epoch,
                                 std::move(event.outcome), event.index};
            events.emit(SEGMENT_ENDED_EVENT, to_json(payload));
        }
    } catch (...) {
        // A failed send is dropped; the detector has already moved on.
    }
}

}  // namespace tarvio::game
