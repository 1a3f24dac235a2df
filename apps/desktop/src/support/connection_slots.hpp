#pragma once
// The connections a local listener serves at once, at most a fixed number. When every slot is
// taken, a new connection takes the slot of the one that has waited longest for its request
// head, which is dropped: clients that trickle their headers can never hold all the slots a
// fresh request needs. With a head grace, only a connection that has waited that long for its
// head and whose peer has sent nothing still unread may be dropped so: a request whose head is
// being read is not dropped for a newer connection. With none waiting for a head, it takes the
// slot of the one whose peer has taken no byte of its answer for longest, once that has lasted
// the stall limit: a paused player or a stuck reader cannot hold them either. Otherwise the new
// connection is refused.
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
    explicit ConnectionSlots(std::size_t capacity, std::optional<Clock::duration> stall_limit = std::nullopt,
                             Clock::duration head_grace = Clock::duration::zero())
        : state_(std::make_shared<State>()) {
        state_->capacity = capacity;
        state_->stall_limit = stall_limit;
        state_->head_grace = head_grace;
    }

    class Lease;
    // A slot for a new connection; `drop` ends the connection if its slot is taken from it, and
    // `sent_unread`, when given, tells whether its peer has sent bytes not read yet. None when
    // the connection must be refused.
    std::shared_ptr<Lease> admit(std::function<void()> drop, std::function<bool()> sent_unread = {});

    // When a slot that cannot be taken now may next be (a stalled one, or one waiting for its
    // head within the grace); none while there is no such slot.
    std::optional<Clock::time_point> next_release() const;

    std::size_t in_use() const { return state_->slots.size(); }

private:
    struct Slot {
        std::function<void()> drop;
        std::function<bool()> sent_unread;
        std::optional<Clock::time_point> waiting_since;  // set while the head is awaited
        std::optional<Clock::time_point> stalled_since;  // set while the peer takes no byte
    };
    // Shared with the leases, which may outlive the listener when its loop is torn down.
    struct State {
        std::size_t capacity = 0;
        std::optional<Clock::duration> stall_limit;
        Clock::duration head_grace{};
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
    const auto now = Clock::now();
    auto earliest = [&slots](std::optional<Clock::time_point> Slot::*mark, auto&& may_take) {
        auto found = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (!(it->second.*mark) || !may_take(it->second)) continue;
            if (found == slots.end() || *(it->second.*mark) < *(found->second.*mark)) found = it;
        }
        return found;
    };
    auto past_grace = [&](const Slot& slot) {
        return now - *slot.waiting_since >= state_->head_grace && !(slot.sent_unread && slot.sent_unread());
    };
    if (auto head = earliest(&Slot::waiting_since, past_grace); head != slots.end()) return head;
    auto stalled = earliest(&Slot::stalled_since, [](const Slot&) { return true; });
    if (stalled == slots.end() || !state_->stall_limit) return slots.end();
    if (now - *stalled->second.stalled_since < *state_->stall_limit) return slots.end();
    return stalled;
}

inline std::shared_ptr<ConnectionSlots::Lease> ConnectionSlots::admit(std::function<void()> drop,
                                                                      std::function<bool()> sent_unread) {
    auto& slots = state_->slots;
    if (slots.size() >= state_->capacity) {
        auto taken = slot_to_take();
        if (taken == slots.end()) return nullptr;
        std::function<void()> evicted = std::move(taken->second.drop);
        slots.erase(taken);
        evicted();
    }
    const std::uint64_t id = state_->next_id++;
    slots.emplace(id, Slot{std::move(drop), std::move(sent_unread), Clock::now(), std::nullopt});
    return std::make_shared<Lease>(state_, id);
}

inline std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::next_release() const {
    const auto now = Clock::now();
    std::optional<Clock::time_point> earliest;
    auto consider = [&earliest](Clock::time_point at) {
        if (!earliest || at < *earliest) earliest = at;
    };
    for (const auto& [id, slot] : state_->slots) {
        if (slot.stalled_since && state_->stall_limit) consider(*slot.stalled_since + *state_->stall_limit);
        // One past its grace that still cannot be taken has bytes to read: the recheck finds it later.
        if (slot.waiting_since && *slot.waiting_since + state_->head_grace > now)
            consider(*slot.waiting_since + state_->head_grace);
    }
    return earliest;
}

}  // namespace tarvio
