#pragma once
// When the frames of a running ffmpeg capture were grabbed, from what ffmpeg says while it runs.
// x11grab stamps every frame with the wall-clock time of its grab, and the capture keeps those
// stamps, counted from a time zero it is given. At verbose level the segment muxer names the
// first packet of every segment with that time ("segment:'...' starts with packet stream:0
// pts:... pts_time:..."), and stream 0 is always the screen. Together they date each segment's
// first frame exactly, where a file's modification time only tells when ffmpeg last wrote to it.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvio::record {

class CaptureClock {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The capture's output time 0 is this moment.
    explicit CaptureClock(WallTime time_zero) : time_zero_(time_zero) {}

    // Reads one line of the capture's error output (from any thread).
    void read_line(std::string_view line);

    // The wall-clock time at which the first frame of the segment file (its name without a
    // folder) was grabbed; none while ffmpeg has not told where that segment begins.
    std::optional<WallTime> segment_first_frame(std::string_view file_name) const;

private:
    // Segments remembered at most; a capture that runs for days forgets its oldest.
    static constexpr std::size_t kKeptSegments = 4096;

    const WallTime time_zero_;
    mutable std::mutex mutex_;
    std::map<std::string, std::int64_t, std::less<>> segment_start_us_;
};

}  // namespace tarvio::record
