#pragma once
// Entering a part at one of its key frames: the cluster that holds the frame, cut to begin at the
// frame's block, with the times of that block and the ones after it moved onto the key frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/media/mkv_parts.hpp"
#include "support/result.hpp"

namespace tarvio::media::mkv {

// A piece of a cluster entered at its key frame, as it is written: a range of the part's file,
// or a block's moved time (two bytes held here).
struct ClusterPiece {
    std::uint64_t offset = 0;  // in the part's file
    std::uint64_t length = 0;
    bool is_time = false;
    std::array<char, 2> time{};
};

// Where a trimmed first part begins: its cluster that holds the chosen key frame, entered at that
// frame's block. The block and what follows it in the cluster are written from the part's file
// with their times moved onto the key frame, which becomes the cluster's time.
struct TrimmedStart {
    std::size_t cluster_index = 0;
    ClusterSlice slice;  // the entered cluster: its time is the key frame's, its data starts at the block
    // The pieces from the key frame's block to the cluster's end; none when the key frame's block
    // opens the cluster at the cluster's own time (as a capture's clusters begin at their key
    // frames): the cluster is then taken as the file holds it.
    std::optional<std::vector<ClusterPiece>> pieces;
};

// Seconds of a part's own time in its ticks, a hair above, so a time handed back as a key frame's
// own time finds that frame; 0 for a time at or before the start.
std::uint64_t seconds_to_ticks(double seconds, std::uint64_t timecode_scale);

// The part entered at its last key frame at or before start_ticks (its first key frame when none
// is that early).
Result<TrimmedStart> trim_at_key_frame(const Part& part, std::uint64_t start_ticks);

}  // namespace tarvio::media::mkv
