/*
 * Walks the blocks inside a part's clusters and derives seek points and a length from them.
 * for_each_block steps from element to element by their sizes and passes a BlockSeen to its
 * visitor; read_block_head decodes a block's own header, and read_block_group adds what the
 * surrounding group says. describe_open_part and key_frame_cues both build on that walk: the first
 * fills in the part it is given, the second leaves it unchanged and returns a list.
 */
#include "commands/media/mkv_blocks.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace tarvio::media::mkv {

namespace {

// Enough of a block element's start for its header, track number, time and flags.
constexpr std::size_t kBlockHeadRead = 32;

// The track, time and key-frame flag of a SimpleBlock or Block from its first bytes.
std::optional<BlockSeen> read_block_head(Bytes head, const ClusterSlice& slice) {
    auto time = read_block_time(head);
    // Two time bytes and the flags byte follow the track number: for track 1, stored as 0x81,
    // offset is 1 and four bytes are needed.
    if (!time || head.size() < time->offset + 3) return std::nullopt;
    BlockSeen block;
    block.track = time->track;
    block.time = static_cast<std::int64_t>(slice.timecode) + time->ticks;
    block.keyframe = (static_cast<std::uint8_t>(head[time->offset + 2]) & 0x80) != 0;
    return block;
}

// A BlockGroup's Block, with its key-frame flag and duration from the group's other children.
Result<std::optional<BlockSeen>> read_block_group(const Part& part, std::uint64_t body, std::uint64_t size,
                                                  const ClusterSlice& slice) {
    auto group = read_exactly(part.fd.get(), body, std::min(size, kMaxHeaderElement));
    if (!group) return fail(group.error());
    std::optional<BlockSeen> block;
    // The group's children are gathered first and applied to the block after the loop, so their
    // order does not matter.
    bool referenced = false;
    std::optional<std::uint64_t> duration;
    // A group's Block may be cut off by the read above; its head is all that is needed.
    for (std::size_t at = 0; at < group->size();) {
        auto child = read_element_header(Bytes(*group).substr(at));
        if (!child || child->unknown_size) break;
        const Bytes payload = Bytes(*group).substr(at + child->length);
        if (child->id == kBlock) block = read_block_head(payload, slice);
        else if (child->id == kReferenceBlock) referenced = true;
        else if (child->id == kBlockDuration && child->size <= payload.size())
            duration = read_uint(payload.substr(0, child->size));
        at += child->length + child->size;
    }
    if (block) {
        // A Block's flags carry no key-frame bit as a SimpleBlock's do; a group that references no
        // other block is a key frame.
        block->keyframe = !referenced;
        block->duration = duration;
    }
    return block;
}

}  // namespace

std::optional<BlockTime> read_block_time(Bytes block) {
    auto track = read_varint(block);
    if (!track || block.size() < track->length + 2) return std::nullopt;
    const auto high = static_cast<std::uint8_t>(block[track->length]);
    const auto low = static_cast<std::uint8_t>(block[track->length + 1]);
    // The time is signed: bytes FF FE make 65534 unsigned and -2 as ticks, a block two ticks
    // before its cluster's time.
    return BlockTime{.track = track->value,
                     .offset = track->length,
                     .ticks = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low))};
}

Result<void> for_each_block(const Part& part, const ClusterSlice& slice,
                            const std::function<void(const BlockSeen&)>& visit) {
    // Relative positions count from here: with rest_offset 1000 and prefix_length 12, data is 988
    // and a block at the start of the range gets relative position 12.
    const std::uint64_t data = slice.rest_offset - slice.prefix_length;
    const std::uint64_t end = slice.rest_offset + slice.rest_length;
    for (std::uint64_t pos = slice.rest_offset; pos < end;) {
        auto bytes = read_at(part.fd.get(), pos,
                             static_cast<std::size_t>(std::min<std::uint64_t>(kBlockHeadRead, end - pos)));
        if (!bytes) return fail(bytes.error());
        auto header = read_element_header(*bytes);
        // The header came from at most end - pos bytes, so the subtraction cannot wrap; an element
        // reaching past the cluster's end is refused.
        if (!header || header->unknown_size || header->size > end - pos - header->length) {
            return fail(fmt::format("the cluster at byte {} holds an unreadable block", pos));
        }
        const std::uint64_t body = pos + header->length;
        std::optional<BlockSeen> block;
        if (header->id == kSimpleBlock) {
            block = read_block_head(Bytes(*bytes).substr(header->length), slice);
            if (!block) return fail(fmt::format("the block at byte {} is unreadable", pos));
        } else if (header->id == kBlockGroup) {
            auto group = read_block_group(part, body, header->size, slice);
            if (!group) return fail(group.error());
            if (!*group) return fail(fmt::format("the block group at byte {} is unreadable", pos));
            block = *group;
        }
        // Elements of other kinds between the blocks are stepped over without a visit.
        if (block) {
            block->relative_position = pos - data;
            visit(*block);
        }
        pos = body + header->size;
    }
    return {};
}

Result<void> describe_open_part(Part& part) {
    // A block without a duration of its own lasts its track's default: 33333333 ns at a scale of
    // 1000000 is 33 ticks, the remainder cut off. Without a default it adds no length.
    auto frame_ticks = [&](std::uint64_t track) -> std::uint64_t {
        for (const TrackInfo& info : part.track_infos) {
            if (info.number == track && info.default_duration_ns)
                return *info.default_duration_ns / part.timecode_scale;
        }
        return 0;
    };
    const bool video = has_video(part);
    // Decided before the scan, because the scan itself adds to part.cues.
    const bool needs_cues = part.cues.empty();
    std::int64_t end = 0;
    for (const ClusterSlice& slice : part.clusters) {
        auto scanned = for_each_block(part, slice, [&](const BlockSeen& block) {
            const std::uint64_t length = block.duration.value_or(frame_ticks(block.track));
            // Blocks need not be stored in time order, so the latest end is kept rather than the
            // last one seen.
            end = std::max<std::int64_t>(end, block.time + static_cast<std::int64_t>(length));
            if (needs_cues && block.keyframe && (!video || is_video_track(part, block.track))) {
                part.cues.push_back({.time = static_cast<std::uint64_t>(std::max<std::int64_t>(block.time, 0)),
                                     .track = block.track,
                                     .cluster_position = slice.position,
                                     .relative_position = block.relative_position});
            }
        });
        if (!scanned) return scanned;
    }
    if (!part.duration) part.duration = static_cast<double>(end);
    return {};
}

Result<std::vector<CueIn>> key_frame_cues(const Part& part) {
    const bool video = has_video(part);
    std::vector<CueIn> keys;
    for (const CueIn& cue : part.cues) {
        if (!video || is_video_track(part, cue.track)) keys.push_back(cue);
    }
    // Also reached when the part has seek points but none of them is on a video track.
    if (keys.empty()) {
        for (const ClusterSlice& slice : part.clusters) {
            auto scanned = for_each_block(part, slice, [&](const BlockSeen& block) {
                // A key frame before time zero is left out here, while describe_open_part places
                // it at 0.
                if (block.keyframe && (!video || is_video_track(part, block.track)) && block.time >= 0) {
                    keys.push_back({.time = static_cast<std::uint64_t>(block.time),
                                    .track = block.track,
                                    .cluster_position = slice.position,
                                    .relative_position = block.relative_position});
                }
            });
            if (!scanned) return fail(scanned.error());
        }
    }
    // Stable, so cues of the same time keep the order they were found in.
    std::ranges::stable_sort(keys, {}, &CueIn::time);
    return keys;
}

}  // namespace tarvio::media::mkv
