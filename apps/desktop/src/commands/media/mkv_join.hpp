#pragma once
// Joining Matroska parts of one capture session by splicing their clusters: the first part's
// header and tracks, then every part's clusters with their timecodes moved on by the length of
// the parts before, then fresh cues. One pass over the bytes, nothing decoded. Parts that do not
// fit that shape (other tracks, unknown sizes, no duration, not Matroska) are refused so the
// caller can take a slower general join. How a part is read is in mkv_parts.hpp.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/media/mkv_parts.hpp"
#include "support/result.hpp"

namespace tarvio::media {

// Lengths as a container probe reads them from the header: whole microseconds, in seconds.
struct JoinedLengths {
    double clip_secs = 0;
    double first_part_secs = 0;          // the whole first part, as it states its length
    double first_part_skipped_secs = 0;  // where in the first part the clip begins (its key frame)
};

// Called with the clip's lengths on a helper thread while the parts are copied; an exception it
// throws comes out of the join once the copy ends.
using WhileJoining = std::function<void(const JoinedLengths&)>;

struct JoinOptions {
    WhileJoining while_joining;
    LastPart last = LastPart::Finished;
    // Where the clip begins, in seconds of the first part's own time: at the part's last video key
    // frame at or before it (its first key frame when none is that early), which then is the
    // clip's time zero. None: the first part whole, its times as they are.
    std::optional<double> first_part_start_secs;
    // Where the clip ends, in seconds of an open last part's own time: its clusters that begin
    // after it are left out. None: the open part as far as it is written.
    std::optional<double> last_part_end_secs;
};

struct JoinError {
    std::string message;
    // The system error that stopped writing the output (a full disk, say); 0 when the parts were
    // refused before anything was written.
    int write_error = 0;
};

// Writes the joined parts (in order, at least one) to output, created or truncated. Parts that do
// not fit are refused before the output is opened, with an error naming the part and the reason;
// a failed write leaves the output empty. while_joining runs only when the parts fit.
std::expected<JoinedLengths, JoinError> join_matroska_parts(std::vector<std::filesystem::path> parts,
                                                            const std::filesystem::path& output,
                                                            const JoinOptions& options = {});

}  // namespace tarvio::media
