#pragma once
// Which files are recordings, and how one recording file is described to the interface.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

struct RecentRecording {
    std::string file_path;
    std::string file_name;
    std::optional<std::string> session_name;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_at_epoch_ms = 0;
    std::optional<std::string> started_at_iso;
    std::optional<double> duration_secs;
};

// Compact JSON form: session_name always present (null when none); the two sidecar fields
// left out when none.
Json to_json(const RecentRecording& recording);

// True for the extensions mp4, mkv, mov, avi and webm in any ASCII letter case.
bool is_supported_recording_file(const std::filesystem::path& path);

// The stems of the folder's entries that a remux takes (".mkv", ".avi" in any case): "clip" for
// "clip.MKV". What is_copy_made_by_the_core compares an MP4 with.
std::set<std::string> remux_source_stems(const std::vector<std::string>& names);

// Files the core made from a recording that are no capture of their own: the MP4 a remux writes
// beside "clip.mkv" ("clip.mp4", or "clip_2.mp4" when that name was taken), the upload transcode
// "uploads/clip.review.mp4", and the hidden temporary file of an output still being written
// (".clip.partial.mp4"). The library leaves them out; the files stay readable as they are.
bool is_copy_made_by_the_core(const std::string& folder_name, const std::string& file_name,
                              const std::set<std::string>& remux_stems);

// The paths of the folder's entries in listing order; the listing's error as os_error_text.
Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder);

// Whole milliseconds since the Unix epoch; 0 before 1970.
std::int64_t epoch_ms(std::filesystem::file_time_type time);
std::int64_t epoch_ms(std::chrono::system_clock::time_point time);
std::int64_t epoch_ms(const struct timespec& time);

// The record of a recording file whose status is known; the sidecar's times filled in.
RecentRecording describe_recording(const std::filesystem::path& root, const std::filesystem::path& path,
                                   std::uint64_t size_bytes, std::int64_t modified_at_epoch_ms);

// The record of one recording file under root; none when the path is not an existing regular
// file (links followed) with a recording extension; an error when its status cannot be read.
Result<std::optional<RecentRecording>> recording_metadata(const std::filesystem::path& root,
                                                          const std::filesystem::path& path);

}  // namespace tarvio::record
