#pragma once
// The upload transcode: answer a recording as it is when it is small enough for review,
// otherwise write a scaled H.264/AAC copy into "uploads" beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/media/probe.hpp"
#include "commands/media/page_paths.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::transcode {

inline constexpr std::uint64_t upload_bit_rate_limit = 8'000'000;

struct TranscodeSettings {
    unsigned crf = 26;
    std::uint32_t max_height = 1080;
    std::uint32_t audio_bitrate_kbps = 128;
};

struct TranscodeResult {
    std::string output_path;
    std::uint64_t output_size_bytes = 0;
    bool transcoded = false;
};

Json to_json(const TranscodeResult& result);

// Absent values take the defaults; given ones are clamped to 18..32, 360..2160 and 64..320.
TranscodeSettings transcode_settings(std::optional<std::uint8_t> crf, std::optional<std::uint32_t> max_height,
                                     std::optional<std::uint32_t> audio_bitrate_kbps);

// The probe's bit rate, else size * 8 / duration, else none.
std::optional<std::uint64_t> effective_bit_rate(const media::ProbeInfo& info, std::uint64_t size_bytes);

// True when the recording can be uploaded as it is.
bool fits_for_upload(const media::ProbeInfo& info, std::uint64_t size_bytes, std::uint32_t max_height);

// "uploads/{stem}.review.mp4" beside the input.
std::filesystem::path upload_copy_path(const std::filesystem::path& input);

std::vector<std::string> transcode_args(const std::string& input, const TranscodeSettings& settings,
                                        const std::string& output);

}  // namespace tarvio::transcode

namespace tarvio::transcode {

// The input path goes through the file rule.
Result<Json> transcode_for_upload(const std::string& input_path, std::optional<std::uint8_t> crf,
                                  std::optional<std::uint32_t> max_height,
                                  std::optional<std::uint32_t> audio_bitrate_kbps, const media::PagePathRule& page_path,
                                  CoreServices& services);

}  // namespace tarvio::transcode
