/*
 * Makes a smaller H.264 copy of a recording for upload, or hands the recording back when it is
 * already small enough. transcode_for_upload checks the path and the file, probes it, and returns
 * early if fits_for_upload accepts it. Otherwise ffmpeg writes to an output slot's temporary file,
 * which is committed only after a successful run; then the copy is admitted and measured. The
 * first step that fails ends the work with its own message.
 */
#include "commands/transcode/transcode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "commands/media/output_slot.hpp"
#include "commands/media/media_tools.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::transcode {
using namespace tarvio::media;
namespace fs = std::filesystem;

Json to_json(const TranscodeResult& result) {
    return Json{{"output_path", result.output_path},
                {"output_size_bytes", result.output_size_bytes},
                {"transcoded", result.transcoded}};
}

TranscodeSettings transcode_settings(std::optional<std::uint8_t> crf, std::optional<std::uint32_t> max_height,
                                     std::optional<std::uint32_t> audio_bitrate_kbps) {
    // A value out of range is moved to the nearest bound and not refused: a crf of 10 becomes 18,
    // a height of 4000 becomes 2160. An absent value keeps the default of TranscodeSettings.
    TranscodeSettings settings;
    if (crf) settings.crf = std::clamp<unsigned>(*crf, 18, 32);
    if (max_height) settings.max_height = std::clamp<std::uint32_t>(*max_height, 360, 2160);
    if (audio_bitrate_kbps) settings.audio_bitrate_kbps = std::clamp<std::uint32_t>(*audio_bitrate_kbps, 64, 320);
    return settings;
}

std::optional<std::uint64_t> effective_bit_rate(const ProbeInfo& info, std::uint64_t size_bytes) {
    // A probed rate wins over the estimate, which is the average over the whole file: 30,000,000
    // bytes in 60 s give 4,000,000 bits per second.
    if (info.bit_rate) return info.bit_rate;
    // Written as a negated comparison so that a NaN duration is turned away along with zero and
    // negative ones; the division below needs a positive value.
    if (!info.duration || !(*info.duration > 0)) return std::nullopt;
    double estimate = static_cast<double>(size_bytes) * 8.0 / *info.duration;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // As a double, the largest 64-bit value rounds up to 2^64, which no longer fits, so the
    // estimate must be strictly below it. Casting a larger or infinite value would be undefined.
    if (!(estimate < largest)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(estimate);
}

bool fits_for_upload(const ProbeInfo& info, std::uint64_t size_bytes, std::uint32_t max_height) {
    auto bit_rate = effective_bit_rate(info, size_bytes);
    // An unknown bit rate or height counts as not fitting, so such a file is transcoded. Both
    // limits are inclusive.
    return bit_rate && info.height && *info.height <= max_height && *bit_rate <= upload_bit_rate_limit;
}

fs::path upload_copy_path(const fs::path& input) {
    // /videos/raid.mkv gives /videos/uploads/raid.review.mp4.
    return input.parent_path() / "uploads" / (input.stem().string() + ".review.mp4");
}

std::vector<std::string> transcode_args(const std::string& input, const TranscodeSettings& settings,
                                        const std::string& output) {
    // The filter takes the smaller of the limit and the input height, so it never enlarges; -2
    // keeps the aspect ratio with an even width, which the usual 4:2:0 H.264 needs. With a limit
    // of 720, 1920x1080 becomes 1280x720. The inner quotes keep the comma from ending the filter,
    // and -y stops ffmpeg from asking about an existing output. faststart puts the index at the
    // front, so playback can begin before the whole file has arrived.
    return {"-y", "-i", input, "-vf", fmt::format("scale=-2:'min({},ih)'", settings.max_height), "-c:v", "libx264",
            "-preset", "veryfast", "-crf", std::to_string(settings.crf), "-c:a", "aac", "-b:a",
            fmt::format("{}k", settings.audio_bitrate_kbps),
            // Frames keep their times: a recording holds the frames its screen gave, at a varying
            // rate, and the copy encodes no repeats to fill a constant one.
            "-fps_mode", "vfr", "-movflags", "+faststart",
            // The copy is written under a temporary name, so the format is named here.
            "-f", "mp4", output};
}

Result<Json> transcode_for_upload(const std::string& input_path, std::optional<std::uint8_t> crf,
                                  std::optional<std::uint32_t> max_height,
                                  std::optional<std::uint32_t> audio_bitrate_kbps, const media::PagePathRule& page_path,
                                  CoreServices& services) {
    // The page's path rule comes first, before the file system is asked about the path.
    auto allowed = page_path(input_path);
    if (!allowed) return fail(allowed.error());
    std::error_code ec;
    const fs::path given(input_path);
    // With an error code passed in, a failed lookup also returns false, so folders and paths that
    // cannot be examined get this message too.
    if (!fs::is_regular_file(given, ec)) return fail("File does not exist: " + path_text(given));

    std::uint64_t input_size = fs::file_size(given, ec);
    if (ec) return fail(fmt::format("Failed to read {}: {}", path_text(given), os_error_text(ec)));

    TranscodeSettings settings = transcode_settings(crf, max_height, audio_bitrate_kbps);
    // An absolute path keeps ffmpeg from reading a name such as "a:b.mkv" as a protocol, or one
    // with a leading dash as an option.
    const fs::path input = fs::absolute(given, ec).lexically_normal();
    ProbeInfo info = probe(input);
    if (fits_for_upload(info, input_size, settings.max_height)) {
        // Returns the path exactly as the caller gave it, not the normalised one, and writes
        // nothing.
        return to_json(TranscodeResult{input_path, input_size, false});
    }

    const fs::path copy = upload_copy_path(input);
    // By name the copy lies one folder deeper than its input, so only a link can make them the
    // same file. This has to be known before the commit puts the copy in place.
    if (is_same_file(input, copy))
        return fail(fmt::format("The upload copy of {} would replace the recording itself ({}).", path_text(given),
                                path_text(copy)));
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return fail(fmt::format("Failed to create {}: {}", path_text(copy.parent_path()), os_error_text(ec)));

    // ffmpeg is given the slot's temporary path, so a run that fails returns before anything is
    // committed under the copy's name.
    auto slot = OutputSlot::acquire(copy, OutputSlot::TempName::Hidden);
    if (!slot) return fail(fmt::format("Failed to write {}: {}", path_text(copy), slot.error()));
    auto run = run_tool("ffmpeg", transcode_args(path_text(input), settings, path_text(slot->temp())));
    // Two separate failures: the program could not be run at all, or it ran and did not succeed,
    // in which case its stderr supplies the message.
    if (!run) return fail("ffmpeg launch failed: " + run.error());
    if (!succeeded(*run)) return fail(ffmpeg_failure_message(*run));
    if (auto committed = slot->commit(); !committed)
        return fail("Failed to write transcoded output: " + committed.error());
    // Comes after the commit, so a transcode that failed admits no path.
    services.admitted.admit(copy);

    std::uint64_t copy_size = fs::file_size(copy, ec);
    if (ec) return fail("Failed to read transcoded output: " + os_error_text(ec));
    return to_json(TranscodeResult{path_text(copy), copy_size, true});
}

}  // namespace tarvio::transcode
