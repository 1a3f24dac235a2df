#pragma once
// The connections a local listener serves at once, at most a fixed number. When every slot is
// taken, a new connection takes the slot of the one that has waited longest for its request
// head, which is dropped: clients that trickle their headers can never hold all the slots a
// fresh request needs. With none waiting for a head, it takes the slot of the one whose peer
// has taken no byte of its answer for longest, once that has lasted the stall limit: a paused
// player or a stuck reader cannot hold them either. Otherwise the new connection is refused.
// Not safe across threads: use it from the listener's one strand or thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tarvio {

class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;

    // Without a stall limit, a connection that is being answered keeps its slot.
    explicit ConnectionSlots(std::size_t capacity, std::optional<Clock::duration> stall_limit = std::nullopt)
        : state_(std::make_shared<State>()) {
        state_->capacity = capacity;
        state_->stall_limit = stall_limit;
    }

    class Lease;
    // A slot for a new connection; `drop` ends the connection if its slot is taken from it.
    // None when the connection must be refused.
    std::shared_ptr<Lease> admit(std::function<void()> drop);

    // When a stalled connection's slot may next be taken; none while no connection is stalled.
    std::optional<Clock::time_point> next_stall_release() const;

    std::size_t in_use() const { return state_->slots.size(); }

private:
    struct Slot {
        std::function<void()> drop;
        std::optional<Clock::time_point> waiting_since;  // set while the head is awaited
        std::optional<Clock::time_point> stalled_since;  // set while the peer takes no byte
    };
    // Shared with the leases, which may outlive the listener when its loop is torn down.
    struct State {
        std::size_t capacity = 0;
        std::optional<Clock::duration> stall_limit;
        std::uint64_t next_id = 0;
        std::map<std::uint64_t, Slot> slots;
    };
    // The slot to take for a new connection, if one may be taken now.
    std::map<std::uint64_t, Slot>::iterator slot_to_take();
    std::shared_ptr<State> state_;
};

// Held by a connection for its whole life; marks when it waits for a request head and when its
// peer takes nothing.
class ConnectionSlots::Lease {
public:
    Lease(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    ~Lease() { state_->slots.erase(id_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    void waiting_for_head() { set(Clock::now(), std::nullopt); }
    // Waiting for the peer to take more, which it last did at `since`.
    void stalled(Clock::time_point since) { set(std::nullopt, since); }
    void serving() { set(std::nullopt, std::nullopt); }

private:
    void set(std::optional<Clock::time_point> waiting, std::optional<Clock::time_point> stalled) {
        if (auto it = state_->slots.find(id_); it != state_->slots.end()) {
            it->second.waiting_since = waiting;
            it->second.stalled_since = stalled;
        }
    }
    std::shared_ptr<State> state_;
    std::uint64_t id_;
};

inline std::map<std::uint64_t, ConnectionSlots::Slot>::iterator ConnectionSlots::slot_to_take() {
    auto& slots = state_->slots;
    auto earliest = [&slots](std::optional<Clock::time_point> Slot::*mark) {
        auto found = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (!(it->second.*mark)) continue;
            if (found == slots.end() || *(it->second.*mark) < *(found->second.*mark)) found = it;
        }
        return found;
    };
    if (auto head = earliest(&Slot::waiting_since); head != slots.end()) return head;
    auto stalled = earliest(&Slot::stalled_since);
    if (stalled == slots.end() || !state_->stall_limit) return slots.end();
    if (Clock::now() - *stalled->second.stalled_since < *state_->stall_limit) return slots.end();
    return stalled;
}

inline std::shared_ptr<ConnectionSlots::Lease> ConnectionSlots::admit(std::function<void()> drop) {
    auto& slots = state_->slots;
    if (slots.size() >= state_->capacity) {
        auto taken = slot_to_take();
        if (taken == slots.end()) return nullptr;
        std::function<void()> evicted = std::move(taken->second.drop);
        slots.erase(taken);
        evicted();
    }
    const std::uint64_t id = state_->next_id++;
    slots.emplace(id, Slot{std::move(drop), Clock::now(), std::nullopt});
    return std::make_shared<Lease>(state_, id);
}

inline std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::next_stall_release() const {
    if (!state_->stall_limit) return std::nullopt;
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, slot] : state_->slots) {
        if (slot.stalled_since && (!earliest || *slot.stalled_since < *earliest)) earliest = slot.stalled_since;
    }
    if (!earliest) return std::nullopt;
    return *earliest + *state_->stall_limit;
}

}  // namespace tarvio
