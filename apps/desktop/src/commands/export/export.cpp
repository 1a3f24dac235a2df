/*
 * Runs ffmpeg with stream copy for two jobs: cutting a clip out of a local or service-stored
 * video, and rewrapping an MKV or AVI recording as an MP4 beside it. Paths from the page pass the
 * page_path rule first. ffmpeg then writes to the temporary file of an OutputSlot, which is
 * committed only after a successful run, and the finished output is entered in services.admitted.
 * The remux also compares MP4s already there with the recording, so one converted earlier is
 * answered without running ffmpeg again.
 */
#include "commands/export/export.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "commands/media/output_slot.hpp"
#include "commands/export/service_origin.hpp"
#include "commands/media/media_tools.hpp"
#include "commands/media/probe.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::clip_export {
using namespace tarvio::media;
namespace fs = std::filesystem;

Json to_json(const RemuxResult& result) {
    return Json{{"output_path", result.output_path}, {"remuxed", result.remuxed}};
}

bool is_service_storage_url(std::string_view input) {
    // Must be longer than the prefix, since the bare prefix names no video.
    return input.size() > service_storage_prefix.size() && input.starts_with(service_storage_prefix);
}

std::vector<std::string> export_args(double start_secs, double duration_secs, const std::string& input,
                                     const std::string& protocol_whitelist, const std::string& output) {
    // Order matters to ffmpeg: -ss and -protocol_whitelist apply to the input only because they
    // stand before -i. Seeking there skips straight to the start instead of reading up to it. As
    // -c copy does not re-encode, the picture can only begin at a keyframe, so the cut may start a
    // little before the time asked for. A negative start is raised to 0.
    return {"-y",
            "-ss",
            three_decimals(std::max(start_secs, 0.0)),
            "-protocol_whitelist",
            protocol_whitelist,
            "-i",
            input,
            "-t",
            three_decimals(duration_secs),
            "-c",
            "copy",
            output};
}

std::vector<std::string> remux_args(const std::string& input, const std::string& output) {
    // The output is a temporary name, so the format is named here.
    return {"-y", "-i", input, "-c", "copy", "-movflags", "+faststart", "-f", "mp4", output};
}

bool is_remuxable_extension(const std::string& file_name) {
    std::string extension = fs::path(file_name).extension().string();
    // The extension includes its dot, so ".mkv" has four characters and ".webm" is refused here.
    if (extension.size() != 4) return false;
    std::string lower;
    for (char c : extension.substr(1)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower == "mkv" || lower == "avi";
}

Result<Json> export_clip(const std::string& input_url, double start_secs, double duration_secs,
                         const std::string& output_path, const media::PagePathRule& page_path, CoreServices& services) {
    if (trim_unicode(input_url).empty()) return fail("input_url is required");
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (!(duration_secs > 0)) return fail("duration must be positive");

    std::string input;
    std::string whitelist;
    if (is_service_storage_url(input_url)) {
        input = input_url;
        // HTTPS runs over TLS and TCP, so all three must be listed. Leaving out "file" keeps a
        // downloaded playlist from making ffmpeg open local files.
        whitelist = "https,tls,tcp";
    } else {
        auto local = page_path(input_url);
        if (!local) return fail(local.error());
        input = path_text(*local);
        // With "file" alone, a local playlist that names network addresses cannot make ffmpeg
        // fetch them.
        whitelist = "file";
    }
    auto output = page_path(output_path);
    if (!output) return fail(output.error());
    // The cut is written beside the output and renamed over it, so ffmpeg cannot see that it
    // would replace the very recording it reads.
    if (!is_service_storage_url(input_url) && is_same_file(input, *output))
        return fail(
            fmt::format("The clip cannot be saved over the video it is cut from ({}). Choose another file name.",
                        path_text(*output)));

    std::error_code ec;
    if (fs::path parent = fs::path(output_path).parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return fail("mkdir failed: " + os_error_text(ec));
    }

    // The temporary name keeps the extension because export_args names no format and ffmpeg picks
    // one from the output's name. The remux passes -f mp4 and does not need this.
    auto slot = OutputSlot::acquire(*output, OutputSlot::TempName::HiddenKeepExtension);
    if (!slot) return fail(fmt::format("Failed to write {}: {}", path_text(*output), slot.error()));
    auto run = run_tool("ffmpeg", export_args(start_secs, duration_secs, input, whitelist, path_text(slot->temp())));
    if (!run) return fail("ffmpeg launch failed: " + run.error());
    // A failed run returns before the commit, so a half-written clip never replaces an existing
    // file.
    if (!succeeded(*run)) return fail("ffmpeg exited with status " + exit_status_text(run->wait_status));
    if (auto committed = slot->commit(); !committed)
        return fail("Failed to write " + path_text(*output) + ": " + committed.error());
    services.admitted.admit(*output);
    return Json(output_path);
}

fs::path remux_name(const fs::path& input, int attempt) {
    fs::path name = input;
    // Only the last extension is dropped: "run.1.mkv" becomes "run.1.mp4", then "run.1_2.mp4" on
    // attempt 2.
    std::string stem = input.stem().string();
    return name.replace_filename(attempt == 1 ? stem + ".mp4" : stem + "_" + std::to_string(attempt) + ".mp4");
}

namespace {

// An MP4 that already holds this recording: the same pictures for the same time.
bool is_earlier_remux(const std::optional<MediaShape>& input, const fs::path& candidate) {
    // A recording that could not be probed matches nothing, so existing MP4s are passed over and a
    // new one is made.
    if (!input) return false;
    auto shape = probe_shape(candidate);
    return shape && same_stream_copy(*input, *shape);
}

// The remux answered to the page is the page's to use, across runs when its recording is.
Json answer_remux(const fs::path& input, const fs::path& output, bool remuxed, CoreServices& services) {
    // The output gets the same standing as its recording: remembered if the recording is,
    // otherwise just admitted.
    if (services.admitted.is_remembered(input)) services.admitted.remember(output);
    else services.admitted.admit(output);
    return to_json(RemuxResult{path_text(output), remuxed});
}

}  // namespace

Result<Json> remux_to_mp4(const std::string& file_path, const media::PagePathRule& page_path, CoreServices& services) {
    auto allowed = page_path(file_path);
    if (!allowed) return fail(allowed.error());
    std::error_code ec;
    const fs::path given(file_path);
    if (!fs::is_regular_file(given, ec)) return fail("File does not exist: " + path_text(given));
    // Other file types are not an error: the page gets its own path back with remuxed false, and
    // nothing is probed or run.
    if (!is_remuxable_extension(given.filename().string())) return to_json(RemuxResult{file_path, false});

    const fs::path input = fs::absolute(given, ec).lexically_normal();
    // An MP4 of the same name that is not this recording's copy is someone else's file: the
    // remux takes the next free name ("clip_2.mp4", ...).
    const std::optional<MediaShape> shape = probe_shape(input);
    // If "clip.mp4" is another video and "clip_2.mp4" an earlier remux, attempt 1 moves on and
    // attempt 2 answers "clip_2.mp4" with remuxed false. If "clip_2.mp4" is free, the remux is
    // written there.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const fs::path output = remux_name(input, attempt);
        if (fs::exists(output, ec)) {
            if (is_earlier_remux(shape, output)) return answer_remux(input, output, false, services);
            continue;
        }
        auto slot = OutputSlot::acquire(output, OutputSlot::TempName::Hidden);
        if (!slot) return fail(fmt::format("Failed to write {}: {}", path_text(output), slot.error()));
        // Another run may have finished the same output while this one waited.
        if (fs::exists(output, ec)) {
            if (is_earlier_remux(shape, output)) return answer_remux(input, output, false, services);
            // The slot belongs to this pass of the loop, so it is destroyed before the next name
            // is tried.
            continue;
        }
        auto run = run_tool("ffmpeg", remux_args(path_text(input), path_text(slot->temp())));
        if (!run) return fail("ffmpeg launch failed: " + run.error());
        if (!succeeded(*run)) return fail(ffmpeg_failure_message(*run));
        if (auto committed = slot->commit(); !committed)
            return fail("Failed to write " + path_text(output) + ": " + committed.error());
        return answer_remux(input, output, true, services);
    }
    // Reached only when all 9,999 names were taken by files that did not match; the message gives
    // the first name.
    return fail(fmt::format("Failed to write {}: {}", path_text(remux_name(input, 1)), os_error_text(EEXIST)));
}

}  // namespace tarvio::clip_export
