#pragma once
// Clip export and remux: stream copies into a file the user chose, or into an MP4 beside a recording.
#include <string>
#include <vector>

#include "support/json.hpp"

namespace tarvio::media {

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

}  // namespace tarvio::media
