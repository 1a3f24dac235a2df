#pragma once
// Saving the last seconds of the replay buffer as a clip under "saved", and joining clip parts.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/media/mkv_join.hpp"
#include "support/result.hpp"

namespace tarvio::record {

// Newest segment still being written: modified at most this long before the save.
inline constexpr std::chrono::seconds active_segment_age{5};

// Trimmed; ASCII letters, digits and "_" kept, blanks made "_", every other character "-";
// an empty label becomes "save_" and the local time.
std::string sanitize_label(std::string_view label);

// "part_0000.mkv", "part_0001.mkv", ...
std::string part_name(std::size_t index);
// A name part_name gives: "part_", four digits, ".mkv".
bool is_part_name(std::string_view name);

// The ffmpeg joins' list of parts, removed after the join.
inline constexpr std::string_view kJoinListFileName = "concat.txt";
// ffmpeg's diagnostics of a join that fell back or failed, kept for the user.
inline constexpr std::string_view kJoinErrorFileName = "concat_error.txt";

struct ClipJoin {
    // Runs with the lengths while a splice copies (never for an ffmpeg join).
    media::WhileJoining while_splicing;
    // Each ffmpeg join that runs past it is stopped, and the join fails.
    std::chrono::milliseconds ffmpeg_limit = std::chrono::minutes(10);
    // An open last part (the segment a capture is still writing) is taken as far as it is written.
    media::LastPart last = media::LastPart::Finished;
    // A key frame of the first part where the clip begins (seconds of that part's own time);
    // none for the whole first part.
    std::optional<double> first_part_start_secs;
    // Where the clip ends in an open last part (seconds of its own time); none for all of it.
    std::optional<double> last_part_end_secs;
};

// Joins the parts (names inside folder, in order) into output: a splice of the Matroska clusters
// when the parts come from one session, else ffmpeg's stream copy, else a re-encode. The ffmpeg
// joins write "concat.txt" for the copy and "concat_error.txt" with ffmpeg's diagnostics when the
// copy fails. The output appears only when a join succeeded. Answers the lengths the splice
// read from the parts, none when ffmpeg joined them. A splice that fails while writing (a full
// disk) is not tried again by ffmpeg; its error keeps the system error.
std::expected<std::optional<media::JoinedLengths>, media::JoinError> concat_segments(
    const std::filesystem::path& folder, const std::vector<std::string>& parts, const std::filesystem::path& output,
    const ClipJoin& join = {});

// How long an ffmpeg join of a clip of this length may take: a minute, and ten times its length.
std::chrono::milliseconds join_time_limit(double clip_secs);

std::vector<std::string> stream_copy_join_args(const std::filesystem::path& list, const std::string& output);
// With a start, the first part is read from that time on; with an end, the last up to it.
std::vector<std::string> reencode_join_args(const std::filesystem::path& folder, const std::vector<std::string>& parts,
                                            const std::string& output,
                                            std::optional<double> first_part_start_secs = std::nullopt,
                                            std::optional<double> last_part_end_secs = std::nullopt);

// Creates saved/"{base}" below the root, or "{base}_2", "{base}_3", ... when it exists.
// Answers the folder; the error is the system error's text.
Result<std::filesystem::path> create_clip_folder(const std::filesystem::path& saved, const std::string& base);

}  // namespace tarvio::record
