#pragma once
// What ffprobe tells about a video before it is transcoded or described.
#include <cstdint>
#include <filesystem>
#include <optional>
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

}  // namespace tarvio::media
