#pragma once
// Reading a Matroska part for the splice: its header elements kept as bytes, and where its
// clusters and seek points lie. A part is read without decoding a frame; an open part (a capture
// still writes it, or ended without finishing it) is read as far as it is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::media {

// How the last part is read. A finished part must state its length and end where its segment
// says. An open one (a capture still writes it, or ended without finishing it) is taken up to its
// last complete element; its length and seek points come from its blocks, and while it holds no
// frame yet it adds nothing to the parts before it.
enum class LastPart { Finished, Open };

// A part's own times as the join reads them: its length and the times of its video key frames
// (of every key frame when it has no video), in seconds from the part's start, in order.
struct PartTimes {
    double length_secs = 0;
    std::vector<double> key_frame_secs;
};
Result<PartTimes> read_part_times(const std::filesystem::path& part, LastPart last = LastPart::Finished);

// True for an open part its capture has only just begun: no complete cluster of frames yet.
bool holds_no_frames_yet(const std::filesystem::path& part);

// A clip a player can show and seek in: a Matroska file that states a length above zero and
// holds a seek index. The error says what is missing.
Result<void> check_seekable(const std::filesystem::path& clip);

namespace mkv {

// Info, Tracks and Cues are read whole, up to this size.
inline constexpr std::uint64_t kMaxHeaderElement = 16u << 20;
inline constexpr std::uint64_t kVideoTrack = 1;

struct ClusterSlice {
    std::uint64_t position = 0;  // of the cluster, from the start of the segment's data
    std::uint64_t timecode = 0;
    std::uint64_t prefix_length = 0;  // cluster data before its first block
    std::uint64_t rest_offset = 0;    // in the file: the first block
    std::uint64_t rest_length = 0;    // the first block to the cluster's end
};

struct TrackInfo {
    std::uint64_t number = 0;
    std::uint64_t type = 0;  // 1 video, 2 audio
    std::optional<std::uint64_t> default_duration_ns;
};

struct CueIn {
    std::uint64_t time = 0;
    std::uint64_t track = 0;
    std::uint64_t cluster_position = 0;
    std::optional<std::uint64_t> relative_position;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> block_number;
};

struct Part {
    UniqueFd fd;
    std::uint64_t file_size = 0;
    std::string ebml_header;  // the whole element
    std::string doc_type;
    std::string info_kept;  // Info children carried into the joined file
    std::uint64_t timecode_scale = 1'000'000;
    std::optional<double> duration;  // in timecode ticks
    bool has_info = false;
    std::string tracks;  // the whole element
    std::vector<std::string> track_keys;
    std::vector<TrackInfo> track_infos;
    std::vector<ClusterSlice> clusters;
    std::vector<CueIn> cues;
};

// A finished part is read whole and must state its length. An open part is read up to its last
// complete element, or up to its last cluster that begins at or before open_end_secs (in seconds
// of its own time). The error says why the part does not fit, without its name.
Result<Part> read_part(const std::filesystem::path& path, LastPart last = LastPart::Finished,
                       std::optional<double> open_end_secs = std::nullopt);

// A capture writes a new part's header and tracks in one go: a smaller file that does not read
// is one whose first bytes are still on their way.
bool nothing_written_yet(const std::filesystem::path& path);

// Reads up to length bytes; fewer only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length);
// Reads length bytes (at most kMaxHeaderElement) of an element that must be there whole.
Result<std::string> read_exactly(int fd, std::uint64_t offset, std::uint64_t length);

bool is_video_track(const Part& part, std::uint64_t track);
bool has_video(const Part& part);

// Seconds as a container probe states a header duration: truncated to whole microseconds.
double probe_seconds(double ticks, std::uint64_t timecode_scale);

}  // namespace mkv
}  // namespace tarvio::media
