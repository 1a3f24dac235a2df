#pragma once
// What ffprobe tells about a video before it is transcoded or described.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvio::media {

struct ProbeInfo {
    std::optional<std::uint32_t> height;
    std::optional<double> duration;
    std::optional<std::uint64_t> bit_rate;
};

// Runs ffprobe on the file; every field is empty when ffprobe cannot run or prints no JSON.
ProbeInfo probe(const std::filesystem::path& input);

// The container's duration from its header, read without probing the streams; none when
// ffprobe cannot tell.
std::optional<double> probe_duration(const std::filesystem::path& input);

// Reads ffprobe's JSON answer by the probe's rules.
ProbeInfo parse_probe_output(std::string_view json_text);

// What tells one stream copy of a video from another video: where and how long it runs, and
// the first video stream's codec and size.
struct MediaShape {
    double start = 0;
    double duration = 0;
    std::string video_codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// None when ffprobe cannot tell the start, the length or a video stream.
std::optional<MediaShape> probe_shape(const std::filesystem::path& input);
std::optional<MediaShape> parse_shape_output(std::string_view json_text);

// True when both are the same pictures in another container: the same codec and size, and a
// start and a length that differ by no more than a container's rounding (a quarter second).
bool same_stream_copy(const MediaShape& a, const MediaShape& b);

}  // namespace tarvio::media
