/*
 * Cuts the front off a part so it starts at a key frame, without copying frame data: the result is
 * a list of file ranges and rewritten two-byte block times. trim_at_key_frame picks a cue, finds
 * its cluster and then the matching block, and asks moved_cluster_pieces to walk the elements from
 * that block to the cluster's end. Block times are stored relative to their cluster's time, so
 * giving the cluster a new time means rewriting each kept block's time. Failures come back as
 * texts that speak of the part as "it", for a caller to put a name before.
 */
#include "commands/media/mkv_trim.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "commands/media/mkv_blocks.hpp"
#include "commands/media/mkv_elements.hpp"

namespace tarvio::media::mkv {

namespace {

// The pieces of a cluster as they are gathered: adjacent ranges of the file become one.
class ClusterPieces {
public:
    // A range that starts where the last file range ends extends it, so runs of untouched elements
    // stay one piece. A time piece is never extended, since its bytes are held in memory, and a
    // gap left by a dropped block starts a new piece. Empty ranges add nothing.
    void add_range(std::uint64_t offset, std::uint64_t length) {
        if (length == 0) return;
        if (!pieces_.empty() && !pieces_.back().is_time && pieces_.back().offset + pieces_.back().length == offset) {
            pieces_.back().length += length;
        } else {
            pieces_.push_back({.offset = offset, .length = length});
        }
    }
    // The two bytes go out high byte first, as Matroska stores block times: 306 ticks is 0x0132,
    // written as 0x01 then 0x32. The offset still names the place in the file whose bytes are
    // replaced.
    void add_time(std::uint64_t offset, std::uint16_t ticks) {
        pieces_.push_back({.offset = offset,
                           .length = 2,
                           .is_time = true,
                           .time = {static_cast<char>(ticks >> 8), static_cast<char>(ticks & 0xFF)}});
    }
    std::vector<ClusterPiece> take() { return std::move(pieces_); }

private:
    std::vector<ClusterPiece> pieces_;
};

// Where a cluster element's block begins (its track number) in the file: a SimpleBlock's body, or
// the Block inside a BlockGroup; none for any other element.
Result<std::optional<std::uint64_t>> block_start(const Part& part, std::uint64_t pos, const ElementHeader& header) {
    const std::uint64_t body = pos + header.length;
    if (header.id == kSimpleBlock) return body;
    if (header.id != kBlockGroup) return std::nullopt;
    const std::uint64_t next = body + header.size;
    // The block may come after other children of the group, so they are stepped over by their
    // stated sizes until it turns up.
    for (std::uint64_t child_at = body; child_at < next;) {
        auto child_bytes = read_at(part.fd.get(), child_at,
                                   static_cast<std::size_t>(std::min<std::uint64_t>(16, next - child_at)));
        if (!child_bytes) return fail(child_bytes.error());
        auto child = read_element_header(*child_bytes);
        // The size is compared with the room left instead of being added to the position, so a
        // huge stated size cannot wrap round. The header was parsed from bytes inside the group,
        // so the subtraction stays at or above zero.
        if (!child || child->unknown_size || child->size > next - child_at - child->length)
            return fail("a block group of its key frame's cluster is unreadable");
        if (child->id == kBlock) return child_at + child->length;
        child_at += child->length + child->size;
    }
    return fail("a block group of its key frame's cluster holds no block");
}

// The block element from pos to next, its time moved on by shift ticks; left out when it would
// come before the cluster's new time (audio that began just before the key frame).
Result<void> add_moved_block(const Part& part, std::uint64_t pos, std::uint64_t block_at, std::uint64_t next,
                             std::int64_t shift, ClusterPieces& pieces) {
    auto head = read_at(part.fd.get(), block_at,
                        static_cast<std::size_t>(std::min<std::uint64_t>(10, next - block_at)));
    if (!head) return fail(head.error());
    auto time = read_block_time(*head);
    if (!time) return fail("a block of its key frame's cluster is unreadable");
    // With a cluster at 1000 and its key frame at 1400 the shift is -400: a block stored at 450
    // becomes 50, while one stored at 390 becomes -10 and is dropped.
    const std::int64_t moved = shift + time->ticks;
    // A block's time is a signed 16-bit number, so a larger value cannot be stored. The shift is
    // positive when the key frame lies before its cluster's own time.
    if (moved > INT16_MAX) return fail("a block of its key frame's cluster lies too far from the key frame");
    if (moved < 0) return {};
    const std::uint64_t time_at = block_at + time->offset;
    // The bytes before the time, the new time and the bytes after it add up to the element's old
    // length, so the sizes stated in its headers still hold.
    pieces.add_range(pos, time_at - pos);
    pieces.add_time(time_at, static_cast<std::uint16_t>(moved));
    pieces.add_range(time_at + 2, next - time_at - 2);
    return {};
}

// The elements of a cluster from `from` to `end` (SimpleBlocks, BlockGroups and what else it
// holds), their blocks moved from one cluster time onto another: each block's two time bytes
// are written anew, the rest comes from the file.
Result<std::vector<ClusterPiece>> moved_cluster_pieces(const Part& part, std::uint64_t from, std::uint64_t end,
                                                       std::int64_t from_time, std::int64_t to_time) {
    // Only the start of each element is read here, enough for its header; frame data is skipped by
    // its stated size.
    constexpr std::size_t kHeadRead = 64;
    ClusterPieces pieces;
    for (std::uint64_t pos = from; pos < end;) {
        auto bytes = read_at(part.fd.get(), pos,
                             static_cast<std::size_t>(std::min<std::uint64_t>(kHeadRead, end - pos)));
        if (!bytes) return fail(bytes.error());
        auto header = read_element_header(*bytes);
        if (!header || header->unknown_size || header->size > end - pos - header->length)
            return fail("its key frame's cluster is unreadable");
        const std::uint64_t next = pos + header->length + header->size;
        auto block_at = block_start(part, pos, *header);
        if (!block_at) return fail(block_at.error());
        // An element without a block carries no time to move, so it is taken over unchanged.
        if (!*block_at) {
            pieces.add_range(pos, next - pos);
        } else if (auto added = add_moved_block(part, pos, **block_at, next, from_time - to_time, pieces); !added) {
            return fail(added.error());
        }
        pos = next;
    }
    return pieces.take();
}

// The key frame's block in its cluster, as the cluster's blocks tell it.
Result<BlockSeen> find_key_frame_block(const Part& part, const ClusterSlice& cluster, const CueIn& key) {
    // The seek index gives a time and a track, and the block's place is taken from the cluster
    // itself. The first block that matches both and is a key frame wins; later matches are
    // ignored.
    std::optional<BlockSeen> found;
    auto scanned = for_each_block(part, cluster, [&](const BlockSeen& block) {
        if (!found && block.keyframe && block.track == key.track && block.time == static_cast<std::int64_t>(key.time))
            found = block;
    });
    if (!scanned) return fail(scanned.error());
    if (!found) return fail("its seek index names a key frame its cluster does not hold");
    return *found;
}

}  // namespace

std::uint64_t seconds_to_ticks(double seconds, std::uint64_t timecode_scale) {
    // Written as a negated comparison so that a NaN also gives 0.
    if (!(seconds > 0)) return 0;
    // The cast drops the fraction, so a result a hair under a whole tick would select the key
    // frame before. With the small addition 2000.9999999 becomes 2001, not 2000.
    return static_cast<std::uint64_t>(seconds * 1e9 / static_cast<double>(timecode_scale) + 1e-6);
}

Result<TrimmedStart> trim_at_key_frame(const Part& part, std::uint64_t start_ticks) {
    auto keys = key_frame_cues(part);
    if (!keys) return fail(keys.error());
    if (keys->empty()) return fail("it has no key frame to start at");
    const CueIn* key = &keys->front();
    for (const CueIn& cue : *keys) {
        // The last cue that passes wins, which is the nearest one because the cues are expected in
        // time order. With keys at 0, 2000 and 4000 and a start of 3500, the part is entered at
        // 2000; if none passes, the first key stays chosen.
        if (cue.time <= start_ticks) key = &cue;
    }
    auto cluster = std::ranges::find(part.clusters, key->cluster_position, &ClusterSlice::position);
    if (cluster == part.clusters.end()) return fail("its seek index points outside its clusters");
    auto found = find_key_frame_block(part, *cluster, *key);
    if (!found) return fail(found.error());

    TrimmedStart trimmed;
    trimmed.cluster_index = static_cast<std::size_t>(cluster - part.clusters.begin());
    trimmed.slice = *cluster;
    // Both conditions are needed: a block that opens the cluster but has another time still needs
    // its times moved, and one further in needs the cut.
    if (found->relative_position == cluster->prefix_length && key->time == cluster->timecode) return trimmed;
    // Start of the cluster's data in the file; block positions count from here. The new prefix
    // length and rest offset move together, so their difference still gives this point.
    const std::uint64_t data = cluster->rest_offset - cluster->prefix_length;
    const std::uint64_t end = cluster->rest_offset + cluster->rest_length;
    trimmed.slice.timecode = key->time;
    trimmed.slice.prefix_length = found->relative_position;
    trimmed.slice.rest_offset = data + found->relative_position;
    auto pieces = moved_cluster_pieces(part, trimmed.slice.rest_offset, end,
                                       static_cast<std::int64_t>(cluster->timecode),
                                       static_cast<std::int64_t>(key->time));
    if (!pieces) return fail(pieces.error());
    // The length is summed from the pieces because dropped blocks make it shorter than the range
    // from the key frame's block to the cluster's end.
    trimmed.slice.rest_length = 0;
    for (const ClusterPiece& piece : *pieces) trimmed.slice.rest_length += piece.length;
    trimmed.pieces = std::move(*pieces);
    return trimmed;
}

}  // namespace tarvio::media::mkv
