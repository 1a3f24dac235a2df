#pragma once
// The blocks of a part's clusters, read from their first bytes only: where the key frames are,
// and how long an open part (one that states neither its length nor its seek points) runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "commands/media/mkv_elements.hpp"
#include "commands/media/mkv_parts.hpp"
#include "support/result.hpp"

namespace tarvio::media::mkv {

struct BlockSeen {
    std::uint64_t track = 0;
    std::int64_t time = 0;  // in ticks, from the part's start
    std::optional<std::uint64_t> duration;
    bool keyframe = false;
    std::uint64_t relative_position = 0;  // of the block element, from the cluster's data
};

// A block's time as its two bytes after the track number state it: ticks from its cluster's time.
struct BlockTime {
    std::uint64_t track = 0;
    std::size_t offset = 0;  // of the two time bytes, from the block's start
    std::int16_t ticks = 0;
};
std::optional<BlockTime> read_block_time(Bytes block);

// Visits the blocks of one cluster as its headers tell them, reading only their first bytes.
Result<void> for_each_block(const Part& part, const ClusterSlice& slice,
                            const std::function<void(const BlockSeen&)>& visit);

// An open part states neither its length nor its seek points: both come from its blocks. Its
// length ends with the latest frame's end; each key frame of a video track (of every track when
// there is no video) becomes a seek point, unless the part has seek points of its own.
Result<void> describe_open_part(Part& part);

// The part's seek points of video key frames (of every key frame when it has no video), in time
// order. A part without a seek index has its clusters' blocks read for them.
Result<std::vector<CueIn>> key_frame_cues(const Part& part);

}  // namespace tarvio::media::mkv
