#pragma once
// Joining Matroska parts of one capture session by splicing their clusters: the first part's
// header and tracks, then every part's clusters with their timecodes moved on by the length of
// the parts before, then fresh cues. One pass over the bytes, nothing decoded. Parts that do not
// fit that shape (other tracks, unknown sizes, no duration, not Matroska) are refused so the
// caller can take a slower general join.
#include <filesystem>
#include <vector>

#include "support/result.hpp"

namespace tarvio::record {

// Lengths as a container probe reads them from the header: whole microseconds, in seconds.
struct JoinedLengths {
    double clip_secs = 0;
    double first_part_secs = 0;
};

// Writes the joined parts (in order, at least one) to output, created or truncated. On an error
// the output is left empty; the error says which part did not fit and why.
Result<JoinedLengths> join_matroska_parts(const std::vector<std::filesystem::path>& parts,
                                          const std::filesystem::path& output);

}  // namespace tarvio::record
