/*
 * Keeps the latest payload of every event name and passes each event on to the current sink.
 */
#include "support/event_hub.hpp"

namespace tarvio {

void EventHub::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void EventHub::emit(const std::string& name, const Json& payload) {
    Sink sink;
    {
        std::lock_guard lock(mutex_);
        last_[name] = payload;
        sink = sink_;
    }
    // Called on a copy after the lock is released, so a sink may itself use the hub without
    // deadlocking.
    if (sink) sink(name, payload);
}

std::optional<Json> EventHub::last_payload(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = last_.find(name);
    if (it == last_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tarvio
