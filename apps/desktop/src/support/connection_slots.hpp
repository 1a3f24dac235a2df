#pragma once
// The connections a local listener serves at once, at most a fixed number. When every slot is
// taken, a new connection takes the slot of the one that has waited longest for its request
// head, which is dropped: clients that trickle their headers can never hold all the slots a
// fresh request needs. With none waiting for a head, the new connection is refused.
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

    explicit ConnectionSlots(std::size_t capacity) : state_(std::make_shared<State>()) { state_->capacity = capacity; }

    class Lease;
    // A slot for a new connection; `drop` ends the connection if its slot is taken from it.
    // None when the connection must be refused.
    std::shared_ptr<Lease> admit(std::function<void()> drop);

    std::size_t in_use() const { return state_->slots.size(); }

private:
    struct Slot {
        std::function<void()> drop;
        std::optional<Clock::time_point> waiting_since;  // set while the head is awaited
    };
    // Shared with the leases, which may outlive the listener when its loop is torn down.
    struct State {
        std::size_t capacity = 0;
        std::uint64_t next_id = 0;
        std::map<std::uint64_t, Slot> slots;
    };
    std::shared_ptr<State> state_;
};

// Held by a connection for its whole life; marks when it waits for a request head.
class ConnectionSlots::Lease {
public:
    Lease(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    ~Lease() { state_->slots.erase(id_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    void waiting_for_head() { set_waiting(Clock::now()); }
    void serving() { set_waiting(std::nullopt); }

private:
    void set_waiting(std::optional<Clock::time_point> since) {
        if (auto it = state_->slots.find(id_); it != state_->slots.end()) it->second.waiting_since = since;
    }
    std::shared_ptr<State> state_;
    std::uint64_t id_;
};

inline std::shared_ptr<ConnectionSlots::Lease> ConnectionSlots::admit(std::function<void()> drop) {
    auto& slots = state_->slots;
    if (slots.size() >= state_->capacity) {
        auto longest = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (!it->second.waiting_since) continue;
            if (longest == slots.end() || *it->second.waiting_since < *longest->second.waiting_since) longest = it;
        }
        if (longest == slots.end()) return nullptr;
        std::function<void()> evicted = std::move(longest->second.drop);
        slots.erase(longest);
        evicted();
    }
    const std::uint64_t id = state_->next_id++;
    slots.emplace(id, Slot{std::move(drop), Clock::now()});
    return std::make_shared<Lease>(state_, id);
}

}  // namespace tarvio
