#pragma once
// The recorder's managed state: capture child, paths, times, buffer mode; one lock per field.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/record/recent_index.hpp"

namespace tarvio {
class ChildProcess;
class UniqueFd;
}  // namespace tarvio

namespace tarvio::record {

class CaptureClock;
class SoundMix;

// One value behind its own mutex; the lock is held only to copy, swap or change the value.
template <class T>
class Locked {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Takes the value out, leaving an empty one.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs fn(value&) under the lock; keep fn short (no sleeps, waits or children).
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct RecorderState {
    // Newest recording file of the current or last recording (the output file for
    // gpu-screen-recorder while it records; none for ffmpeg until it is seen to end).
    Locked<std::optional<std::string>> current_file;
    // Folder of the current or last recording (session folder or buffer folder); kept after a stop.
    Locked<std::optional<std::string>> session_dir;
    // RFC 3339 UTC start time of the current recording; cleared by the stop.
    Locked<std::optional<std::string>> started_at_iso;
    // "gpu-screen-recorder" or "ffmpeg:x11grab"; kept after a stop.
    Locked<std::optional<std::string>> backend;
    // Recording root of the last successful start; kept after a stop.
    Locked<std::optional<std::string>> output_dir;
    // The capture child while a recording runs.
    Locked<std::shared_ptr<ChildProcess>> child;
    // The capture lock of its folder while a recording runs (the child holds it too).
    Locked<std::shared_ptr<UniqueFd>> folder_lock;
    // Stop flag of the pruning task of the current buffered recording.
    Locked<StopFlag> buffer_rotation_stop;
    // Monotonic start instant; the source of every duration.
    Locked<std::optional<std::chrono::steady_clock::time_point>> started_instant;
    // True while a replay-buffer recording is configured.
    Locked<bool> buffer_mode;
    // The current or last recording was started by the page's automatic recorder; cleared by the stop.
    Locked<bool> auto_started;
    // When the frames of the current or last ffmpeg capture were grabbed; replaced by each start,
    // kept after the capture ends (its buffer can still be saved).
    Locked<std::shared_ptr<const CaptureClock>> capture_clock;
    // The sound server's mix of the current ffmpeg capture's sound sources, when it records one.
    Locked<std::shared_ptr<SoundMix>> sound_mix;
    // Why the last capture ended by itself (the program's exit and its error lines); cleared by a start.
    Locked<std::optional<std::string>> exit_reason;

    // The recordings library as last listed, kept current by the system's change reports.
    RecentIndex recent_recordings;

    // Held for a whole start or stop so that they never overlap (no orphaned capture child).
    std::mutex start_stop;
};

}  // namespace tarvio::record
