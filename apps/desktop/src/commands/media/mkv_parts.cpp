/*
 * Maps one Matroska file into a Part: its header bytes, its tracks, its seek points, and where
 * each cluster's blocks lie, while the blocks themselves stay on disk. read_part opens the file,
 * then read_ebml_header runs first because its length tells read_segment where the segment starts.
 * read_segment walks the top-level elements and hands each to a reader that fills in the same
 * Part; the first failure ends the walk. A finished part has to be complete, while an open one may
 * stop in the middle of an element and gets a missing length or missing seek points from
 * describe_open_part. The functions at the end build on read_part to report a part's times,
 * whether it holds frames yet, and whether a clip can be seeked.
 */
#include "commands/media/mkv_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/media/mkv_blocks.hpp"
#include "commands/media/mkv_elements.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"

namespace tarvio::media {
namespace fs = std::filesystem;

namespace mkv {

namespace {

// A cluster's own elements before its first block fit in this.
constexpr std::size_t kClusterPrefixRead = 1024;
// The longest element header the segment's top level holds: a four-byte ID and an eight-byte size.
constexpr std::size_t kTopHeaderRead = 12;

// Reads 16 bytes to learn the header's size, then the whole header, which is kept with its own ID
// and size bytes. read_segment_span relies on that: the length of the kept bytes is the file
// offset of the segment.
Result<void> read_ebml_header(Part& part) {
    auto head = read_at(part.fd.get(), 0, 16);
    if (!head) return fail(head.error());
    auto header = read_element_header(*head);
    // The 4096 limit bounds the second read, so a random file whose first bytes happen to parse is
    // turned away early.
    if (!header || header->id != kEbml || header->unknown_size || header->size > 4096) {
        return fail("it is not a Matroska file");
    }
    auto whole = read_exactly(part.fd.get(), 0, header->length + header->size);
    if (!whole) return fail(whole.error());
    part.ebml_header = std::move(*whole);
    bool fits = true;
    bool parsed = for_each_child(Bytes(part.ebml_header).substr(header->length),
                                 [&](const ElementHeader& h, Bytes payload, Bytes) {
                                     // An EBML string may be padded with zero bytes, so the type
                                     // is cut at the first one; without that, a padded "webm"
                                     // would fail the comparison below.
                                     if (h.id == kDocType)
                                         part.doc_type = std::string(payload.substr(0, payload.find('\0')));
                                     // IDs over four bytes or sizes over eight would not fit the
                                     // twelve bytes that the segment walk reads for each header.
                                     if (h.id == kEbmlMaxIdLength) fits = fits && read_uint(payload).value_or(0) <= 4;
                                     if (h.id == kEbmlMaxSizeLength) fits = fits && read_uint(payload).value_or(0) <= 8;
                                     return true;
                                 });
    if (!parsed || !fits || (part.doc_type != "matroska" && part.doc_type != "webm")) {
        return fail("it is not a Matroska file");
    }
    return {};
}

// Takes out the values that differ from part to part (scale, duration, links to neighbouring
// files) and keeps the other children as raw bytes in info_kept. A second Info is refused, since
// its values would overwrite or add to the first one's.
Result<void> read_info(Part& part, Bytes body) {
    if (part.has_info) return fail("it has two Info elements");
    part.has_info = true;
    bool parsed = for_each_child(body, [&](const ElementHeader& h, Bytes payload, Bytes whole) {
        switch (h.id) {
            case kTimecodeScale: {
                auto scale = read_uint(payload);
                // With a zero scale every timecode would come out as zero seconds.
                if (!scale || *scale == 0) return false;
                part.timecode_scale = *scale;
                return true;
            }
            case kDuration: {
                part.duration = read_float(payload);
                // NaN, infinite and negative lengths are refused here, so later arithmetic on the
                // duration needs no such check.
                return part.duration && std::isfinite(*part.duration) && *part.duration >= 0;
            }
            case kCrc32:
            case kVoid:
            case kPrevUid:
            case kPrevFilename:
            case kNextUid:
            case kNextFilename: return true;
            default: part.info_kept.append(whole); return true;
        }
    });
    if (!parsed) return fail("its Info element is unreadable");
    return {};
}

// One TrackEntry: what must match between parts (every child but its UID, which each file draws
// anew), and the track's number, type and frame length.
bool read_track_entry(Part& part, Bytes body) {
    // The key is the raw bytes of the kept children in file order, so two tracks with the same
    // fields in another order, or with a number encoded in another width, have different keys.
    std::string key;
    TrackInfo info;
    bool entry = for_each_child(body, [&](const ElementHeader& child, Bytes payload, Bytes whole) {
        if (child.id != kTrackUid && child.id != kCrc32 && child.id != kVoid) key.append(whole);
        if (child.id == kTrackNumber) info.number = read_uint(payload).value_or(0);
        if (child.id == kTrackType) info.type = read_uint(payload).value_or(0);
        if (child.id == kDefaultDuration) info.default_duration_ns = read_uint(payload);
        return true;
    });
    // Key and info are pushed together, even for an entry that failed to parse, so the two lists
    // keep the same indexes; read_tracks then refuses the part.
    part.track_keys.push_back(std::move(key));
    part.track_infos.push_back(info);
    return entry;
}

Result<void> read_tracks(Part& part, std::string whole, std::size_t header_length) {
    if (!part.tracks.empty()) return fail("it has two Tracks elements");
    // Moved into the part before parsing, so that the bytes being walked are the ones the part
    // keeps.
    part.tracks = std::move(whole);
    bool parsed = for_each_child(Bytes(part.tracks).substr(header_length),
                                 [&](const ElementHeader& h, Bytes payload, Bytes) {
                                     if (h.id == kCrc32 || h.id == kVoid) return true;
                                     return h.id == kTrackEntry && read_track_entry(part, payload);
                                 });
    if (!parsed || part.track_keys.empty()) return fail("its Tracks element is unreadable");
    return {};
}

// One CueTrackPositions: false when a field is unreadable or the track or cluster is missing.
bool read_cue_positions(Bytes body, CueIn& cue) {
    std::optional<std::uint64_t> track, cluster;
    bool fields = for_each_child(body, [&](const ElementHeader& field, Bytes value, Bytes) {
        // Each child has to read as an unsigned integer, including those that are not stored
        // below.
        auto number = read_uint(value);
        if (!number) return false;
        if (field.id == kCueTrack) track = number;
        else if (field.id == kCueClusterPosition) cluster = number;
        else if (field.id == kCueRelativePosition) cue.relative_position = number;
        else if (field.id == kCueDuration) cue.duration = number;
        else if (field.id == kCueBlockNumber) cue.block_number = number;
        return true;
    });
    if (!fields || !track || !cluster) return false;
    cue.track = *track;
    cue.cluster_position = *cluster;
    return true;
}

// One CuePoint: its time and each of its track positions.
bool read_cue_point(Bytes body, std::vector<CueIn>& cues) {
    std::optional<std::uint64_t> time;
    // The time may follow the positions inside a cue point, so positions are gathered first and
    // stamped with it afterwards. Nothing reaches the part's cues unless the whole point was
    // readable. A point with two track positions becomes two cues with the same time.
    std::vector<CueIn> positions;
    bool point = for_each_child(body, [&](const ElementHeader& child, Bytes payload, Bytes) {
        if (child.id == kCueTime) return (time = read_uint(payload)).has_value();
        if (child.id != kCueTrackPositions) return true;
        return read_cue_positions(payload, positions.emplace_back());
    });
    if (!point || !time) return false;
    for (CueIn& cue : positions) {
        cue.time = *time;
        cues.push_back(cue);
    }
    return true;
}

Result<void> read_cues(Part& part, Bytes body) {
    bool parsed = for_each_child(body, [&](const ElementHeader& h, Bytes payload, Bytes) {
        if (h.id != kCuePoint) return h.id == kCrc32 || h.id == kVoid;
        return read_cue_point(payload, part.cues);
    });
    // Cues only speed up seeking: a part whose cues cannot be read is joined without them.
    if (!parsed) part.cues.clear();
    return {};
}

// The cluster's own elements before its first block: a timecode, and a checksum, position,
// previous size or void that the joined file drops.
Result<void> read_cluster(Part& part, std::uint64_t offset, const ElementHeader& header, std::uint64_t segment_data) {
    // Walks the children up to the first block. For example, a cluster at byte 5000 with a 12-byte
    // header and 900 bytes of data, in a segment whose data starts at byte 60 and with a 4-byte
    // timecode element first, gets position 4940, rest_offset 5016 and rest_length 896.
    const std::uint64_t data = offset + header.length;
    auto prefix = read_at(part.fd.get(), data,
                          static_cast<std::size_t>(std::min<std::uint64_t>(header.size, kClusterPrefixRead)));
    if (!prefix) return fail(prefix.error());
    auto unreadable = [&] { return fail(fmt::format("the cluster at byte {} has an unreadable header", offset)); };
    std::optional<std::uint64_t> timecode;
    std::uint64_t pos = 0;
    while (pos < header.size) {
        auto child = read_element_header(Bytes(*prefix).substr(std::min<std::uint64_t>(pos, prefix->size())));
        if (!child) return unreadable();
        if (child->id == kSimpleBlock || child->id == kBlockGroup || child->id == kEncryptedBlock) break;
        // The child's header was parsed from bytes inside the cluster, so its length is at most
        // header.size - pos and the subtraction does not wrap.
        if (child->unknown_size || child->size > header.size - pos - child->length) return unreadable();
        const std::uint64_t next = pos + child->length + child->size;
        if (child->id == kTimecode) {
            if (next > prefix->size()) return unreadable();
            timecode = read_uint(Bytes(*prefix).substr(pos + child->length, child->size));
            if (!timecode) return fail(fmt::format("the cluster at byte {} has an unreadable timecode", offset));
        } else if (child->id != kCrc32 && child->id != kVoid && child->id != kPosition && child->id != kPrevSize) {
            return fail(
                fmt::format("the cluster at byte {} holds an element {:X} before its blocks", offset, child->id));
        }
        // A child may run past the bytes read only if it also ends the cluster; otherwise the next
        // child's header is not in memory. A Void reaching byte 3000 passes in a 3000-byte cluster
        // and is refused in a 5000-byte one.
        if (next > prefix->size() && next < header.size) return unreadable();
        pos = next;
    }
    if (!timecode) return fail(fmt::format("the cluster at byte {} has no timecode", offset));
    // The position counts from the segment's data, not from the start of the file. A cluster
    // without blocks is kept too, with a rest_length of zero.
    part.clusters.push_back({.position = offset - segment_data,
                             .timecode = *timecode,
                             .prefix_length = pos,
                             .rest_offset = data + pos,
                             .rest_length = header.size - pos});
    return {};
}

// Info, Tracks or Cues: read whole into the part.
Result<void> read_header_element(Part& part, std::uint64_t pos, const ElementHeader& header) {
    // Tracks keeps its own ID and size bytes, so it is read from pos; Info and Cues are read from
    // their payload. A failed read refuses the part even for Cues, whereas cues that were read but
    // do not parse are merely dropped.
    if (header.id == kTracks) {
        auto whole = read_exactly(part.fd.get(), pos, header.length + header.size);
        if (!whole) return fail(whole.error());
        return read_tracks(part, std::move(*whole), header.length);
    }
    auto payload = read_exactly(part.fd.get(), pos + header.length, header.size);
    if (!payload) return fail(payload.error());
    return header.id == kInfo ? read_info(part, *payload) : read_cues(part, *payload);
}

// Where the segment's data begins and ends in the file; an open part ends where it is written.
struct SegmentSpan {
    std::uint64_t data = 0;
    std::uint64_t end = 0;
};

Result<SegmentSpan> read_segment_span(const Part& part, bool open) {
    const std::uint64_t start = part.ebml_header.size();
    auto head = read_at(part.fd.get(), start, kTopHeaderRead);
    if (!head) return fail(head.error());
    auto segment = read_element_header(*head);
    if (!segment || segment->id != kSegment) return fail("it has no Matroska segment after its header");
    SegmentSpan span{.data = start + segment->length};
    // With 52 bytes ahead of the data and a stated size of 1000, the segment ends at byte 1052. If
    // the file has just 900 bytes, a finished part is refused and an open one ends at 900. Bytes
    // after a segment of known size are not looked at.
    span.end = segment->unknown_size ? part.file_size : span.data + segment->size;
    if (span.end > part.file_size) {
        if (!open) return fail("it is cut short");
        span.end = part.file_size;
    }
    return span;
}

// An open part cut at its first cluster that begins after the end asked for: that cluster goes,
// and the part's length and seek points then come from the clusters kept. True when it was cut.
bool cut_after(Part& part, std::optional<double> open_end_secs) {
    // Looks at the last cluster, so it must be called right after read_cluster has added one. At a
    // scale of 1000000, timecode 12000 begins at 12.0 seconds: an end of 11.5 drops the cluster,
    // an end of 12.0 keeps it.
    if (!open_end_secs) return false;
    const double begins_secs = static_cast<double>(part.clusters.back().timecode) *
                               static_cast<double>(part.timecode_scale) / 1e9;
    if (begins_secs <= *open_end_secs) return false;
    part.clusters.pop_back();
    // A stated duration or index would describe the uncut part; with both gone, read_segment has
    // them worked out again.
    part.duration.reset();
    part.cues.clear();
    return true;
}

Result<void> read_segment(Part& part, bool open, std::optional<double> open_end_secs) {
    auto span = read_segment_span(part, open);
    if (!span) return fail(span.error());
    // pos moves on only at the bottom of the loop, once the element has been handled and is known
    // to lie wholly inside the span.
    for (std::uint64_t pos = span->data; pos < span->end;) {
        const std::uint64_t left = span->end - pos;
        auto bytes = read_at(part.fd.get(), pos,
                             static_cast<std::size_t>(std::min<std::uint64_t>(kTopHeaderRead, left)));
        if (!bytes) return fail(bytes.error());
        auto header = read_element_header(*bytes);
        if (!header && open && left < kTopHeaderRead) break;  // the next element's header is not written yet
        if (!header) return fail(fmt::format("the element at byte {} is unreadable", pos));
        if (header->unknown_size) return fail(fmt::format("the element at byte {} has an unknown size", pos));
        if (header->size > left - header->length) {
            if (open) break;  // the element still being written
            return fail("it is cut short");
        }
        if (header->id == kCluster) {
            if (auto read = read_cluster(part, pos, *header, span->data); !read) return read;
            // Stopping here also leaves later elements unread, so Cues written after the cut do
            // not bring back seek points into dropped clusters.
            if (open && cut_after(part, open_end_secs)) break;
        } else if (header->id == kInfo || header->id == kCues || header->id == kTracks) {
            if (auto read = read_header_element(part, pos, *header); !read) return read;
        }
        // SeekHead, Tags, Chapters, Attachments and Void do not carry over.
        pos += header->length + header->size;
    }
    if (!part.has_info || part.tracks.empty()) return fail("it has no Info or Tracks element");
    // This comes before the duration check, because an open part may lack a duration that a
    // finished part must state. An open part that already has both is taken as it is.
    if (open && (!part.duration || part.cues.empty())) return describe_open_part(part);
    if (!part.duration) return fail("it does not state its duration");
    return {};
}

}  // namespace

// Returns fewer bytes than asked for when the file ends first, and an empty string at or past the
// end; callers that need all of them use read_exactly. pread leaves the descriptor's file position
// alone.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        // One call may return less than was asked for, so the loop continues from what it has
        // until the length is reached or the file ends.
        ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Result<std::string> read_exactly(int fd, std::uint64_t offset, std::uint64_t length) {
    // Checked before the buffer is allocated, so a damaged size field cannot ask for a huge amount
    // of memory.
    if (length > kMaxHeaderElement) return fail(fmt::format("an element at byte {} is too large", offset));
    auto bytes = read_at(fd, offset, static_cast<std::size_t>(length));
    if (bytes && bytes->size() != length) return fail(fmt::format("it ends inside the element at byte {}", offset));
    return bytes;
}

// open_end_secs has an effect only when last is Open. The descriptor stays in the returned part,
// so the blocks can be read later through the cluster offsets.
Result<Part> read_part(const fs::path& path, LastPart last, std::optional<double> open_end_secs) {
    Part part;
    part.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!part.fd) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(part.fd.get(), &info) != 0) return fail(os_error_text(errno));
    part.file_size = static_cast<std::uint64_t>(info.st_size);
    if (auto read = read_ebml_header(part); !read) return fail(read.error());
    if (auto read = read_segment(part, last == LastPart::Open, open_end_secs); !read) return fail(read.error());
    return part;
}

// True for a readable size from 0 to 65535 bytes. A file whose size cannot be read counts as
// written, so its error is not mistaken for an empty part.
bool nothing_written_yet(const fs::path& path) {
    constexpr std::uintmax_t kHeaderSpan = 64 * 1024;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size < kHeaderSpan;
}

// track is the number stated in the track's entry, not an index into track_infos.
bool is_video_track(const Part& part, std::uint64_t track) {
    return std::ranges::any_of(part.track_infos,
                               [&](const TrackInfo& t) { return t.number == track && t.type == kVideoTrack; });
}

bool has_video(const Part& part) {
    return std::ranges::any_of(part.track_infos, [](const TrackInfo& t) { return t.type == kVideoTrack; });
}

double probe_seconds(double ticks, std::uint64_t timecode_scale) {
    // Ticks times scale gives nanoseconds, and the rest turns them into microseconds; the cast
    // cuts off the fraction. 1234.5678 ticks at a scale of 1000000 are 1234567.8 microseconds and
    // come out as 1.234567 seconds. Reordering the factors can change floating-point rounding and
    // so the last microsecond.
    const auto micros = static_cast<std::int64_t>(ticks * static_cast<double>(timecode_scale) * 1000 / 1000000);
    return static_cast<double>(micros) / 1e6;
}

}  // namespace mkv

Result<PartTimes> read_part_times(const fs::path& path, LastPart last) {
    auto part = mkv::read_part(path, last);
    if (!part) return fail(fmt::format("{}: {}", path_text(path.filename()), part.error()));
    auto keys = mkv::key_frame_cues(*part);
    if (!keys) return fail(fmt::format("{}: {}", path_text(path.filename()), keys.error()));
    PartTimes times;
    times.length_secs = mkv::probe_seconds(part->duration.value_or(0), part->timecode_scale);
    for (const mkv::CueIn& key : *keys)
        times.key_frame_secs.push_back(mkv::probe_seconds(static_cast<double>(key.time), part->timecode_scale));
    // std::unique removes only equal neighbours, so this counts on key_frame_cues giving equal
    // times next to each other, as when two cues share one time.
    times.key_frame_secs.erase(std::unique(times.key_frame_secs.begin(), times.key_frame_secs.end()),
                               times.key_frame_secs.end());
    return times;
}

// A part that parses is judged by its clusters. One that does not may just be too new to have its
// header on disk, so its size decides; a larger unreadable file gives false.
bool holds_no_frames_yet(const fs::path& part) {
    auto read = mkv::read_part(part, LastPart::Open);
    if (read) return read->clusters.empty();
    return mkv::nothing_written_yet(part);
}

Result<void> check_seekable(const fs::path& clip) {
    auto part = mkv::read_part(clip);
    if (!part) return fail(part.error());
    // The duration can be dereferenced because read_segment refuses a finished part that does not
    // state one.
    if (!(*part->duration > 0)) return fail("it holds no frames");
    // This covers a clip without Cues as well as one whose Cues did not parse, since read_cues
    // leaves the list empty for both.
    if (part->cues.empty()) return fail("it has no seek index");
    return {};
}

}  // namespace tarvio::media
