#include "commands/record/capture_clock.hpp"

#include <charconv>
#include <cmath>

namespace tarvio::record {
namespace {

using namespace std::chrono;

// The number that starts the text (after a key such as "pts:"), up to the first character
// that cannot belong to it.
template <class Number>
std::optional<Number> number_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + key.size());
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

struct SegmentStart {
    std::string file_name;
    std::int64_t output_us = 0;
};

// "[segment @ 0x..] segment:'/folder/segment_001.mkv' starts with packet stream:0 pts:4021
// pts_time:4.021 frame:24": the segment's first packet of the screen stream, in microseconds of
// the output's time. The time base is not printed; it is the power of ten that turns pts into
// pts_time (which itself is rounded to six digits).
std::optional<SegmentStart> screen_segment_start(std::string_view line) {
    constexpr std::string_view kOpen = "segment:'";
    constexpr std::string_view kClose = "' starts with packet stream:";
    const auto open = line.find(kOpen);
    const auto close = line.rfind(kClose);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + kOpen.size())
        return std::nullopt;
    const std::string_view path = line.substr(open + kOpen.size(), close - open - kOpen.size());
    const std::string_view rest = line.substr(close + kClose.size());
    auto stream = number_after<int>(rest, "");
    auto pts = number_after<std::int64_t>(rest, " pts:");
    auto pts_time = number_after<double>(rest, " pts_time:");
    if (!stream || *stream != 0 || !pts || !pts_time) return std::nullopt;
    SegmentStart start;
    const auto slash = path.rfind('/');
    start.file_name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (*pts != 0) {
        if (!(*pts_time > 0) || *pts < 0) return std::nullopt;
        const double exponent = std::round(std::log10(*pts_time / static_cast<double>(*pts)));
        if (exponent < -9 || exponent > 0) return std::nullopt;
        start.output_us = std::llround(static_cast<double>(*pts) * std::pow(10.0, exponent + 6));
    }
    return start;
}

}  // namespace

void CaptureClock::read_line(std::string_view line) {
    auto start = screen_segment_start(line);
    if (!start) return;
    std::lock_guard lock(mutex_);
    if (segment_start_us_.contains(start->file_name)) return;
    if (segment_start_us_.size() >= kKeptSegments) {
        auto oldest = segment_start_us_.begin();
        for (auto it = segment_start_us_.begin(); it != segment_start_us_.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        segment_start_us_.erase(oldest);
    }
    segment_start_us_.emplace(std::move(start->file_name), start->output_us);
}

std::optional<CaptureClock::WallTime> CaptureClock::segment_first_frame(std::string_view file_name) const {
    std::lock_guard lock(mutex_);
    auto found = segment_start_us_.find(file_name);
    if (found == segment_start_us_.end()) return std::nullopt;
    return time_zero_ + duration_cast<system_clock::duration>(microseconds(found->second));
}

}  // namespace tarvio::record
