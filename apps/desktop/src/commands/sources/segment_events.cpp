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

Json SegmentStarted::to_json() const {
    return Json{{"zone_id", or_null(zone_id)}, {"zone_name", or_null(zone_name)}, {"at_epoch", at_epoch}};
}

Json SegmentEnded::to_json() const {
    return Json{{"zone_id", or_null(zone_id)},
                {"zone_name", or_null(zone_name)},
                {"at_epoch", at_epoch},
                {"outcome", or_null(outcome)},
                {"index", or_null(index)}};
}

void emit_detector_event(EventHub& events, DetectorEvent event) {
    std::int64_t at_epoch = now_epoch_seconds();
    try {
        if (event.kind == DetectorEvent::Kind::Started) {
            SegmentStarted payload{std::move(event.zone_id), std::move(event.zone_name), at_epoch};
            events.emit(SEGMENT_STARTED_EVENT, payload.to_json());
        } else {
            SegmentEnded payload{std::move(event.zone_id), std::move(event.zone_name), at_epoch,
                                 std::move(event.outcome), event.index};
            events.emit(SEGMENT_ENDED_EVENT, payload.to_json());
        }
    } catch (...) {
        // A failed send is dropped; the detector has already moved on.
    }
}

}  // namespace tarvio::game
