#pragma once
// Clip export and remux: stream copies into a file the user chose, or into an MP4 beside a recording.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/media/page_paths.hpp"
#include "support/json.hpp"
#include "support/services.hpp"

namespace tarvio::clip_export {

struct RemuxResult {
    std::string output_path;
    bool remuxed = false;
};

Json to_json(const RemuxResult& result);

// True when the text names a video in the service's storage over HTTPS.
bool is_service_storage_url(std::string_view input);

// "-y -ss {start} -protocol_whitelist {list} -i {input} -t {length} -c copy {output}".
std::vector<std::string> export_args(double start_secs, double duration_secs, const std::string& input,
                                     const std::string& protocol_whitelist, const std::string& output);

std::vector<std::string> remux_args(const std::string& input, const std::string& output);

// True for "mkv" and "avi" in any ASCII case.
bool is_remuxable_extension(const std::string& file_name);

// The remux's MP4 beside the recording: "clip.mp4" first, then "clip_2.mp4", "clip_3.mp4", ...
std::filesystem::path remux_name(const std::filesystem::path& input, int attempt);

}  // namespace tarvio::clip_export

namespace tarvio::clip_export {

// The page's paths (the input when it is local, the output) go through the file rule.
Result<Json> export_clip(const std::string& input_url, double start_secs, double duration_secs,
                         const std::string& output_path, const media::PagePathRule& page_path, CoreServices& services);
Result<Json> remux_to_mp4(const std::string& file_path, const media::PagePathRule& page_path, CoreServices& services);

}  // namespace tarvio::clip_export
