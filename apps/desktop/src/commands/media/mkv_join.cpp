#include "commands/media/mkv_join.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <exception>
#include <utility>
#include <condition_variable>
#include <array>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/media/file_copy.hpp"
#include "support/os_error.hpp"
#include "support/raw_file.hpp"
#include "support/text.hpp"

namespace tarvio::media {
namespace fs = std::filesystem;

namespace {

using Bytes = std::string_view;

// Element IDs, marker bits included.
enum : std::uint32_t {
    kEbml = 0x1A45DFA3,
    kEbmlMaxIdLength = 0x42F2,
    kEbmlMaxSizeLength = 0x42F3,
    kDocType = 0x4282,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimecodeScale = 0x2AD7B1,
    kDuration = 0x4489,
    kPrevUid = 0x3CB923,
    kPrevFilename = 0x3C83AB,
    kNextUid = 0x3EB923,
    kNextFilename = 0x3E83BB,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kDefaultDuration = 0x23E383,
    kTrackUid = 0x73C5,
    kCluster = 0x1F43B675,
    kTimecode = 0xE7,
    kPosition = 0xA7,
    kPrevSize = 0xAB,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kBlockDuration = 0x9B,
    kReferenceBlock = 0xFB,
    kEncryptedBlock = 0xAF,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTime = 0xB3,
    kCueTrackPositions = 0xB7,
    kCueTrack = 0xF7,
    kCueClusterPosition = 0xF1,
    kCueRelativePosition = 0xF0,
    kCueDuration = 0xB2,
    kCueBlockNumber = 0x5378,
    kVoid = 0xEC,
    kCrc32 = 0xBF,
};

constexpr std::uint64_t kMaxHeaderElement = 16u << 20;  // Info, Tracks, Cues read whole
constexpr std::size_t kClusterPrefixRead = 1024;

struct Header {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    bool unknown_size = false;
    std::size_t length = 0;  // ID and size field
};

std::optional<Header> parse_header(Bytes data) {
    if (data.empty()) return std::nullopt;
    const auto first = static_cast<std::uint8_t>(data[0]);
    const std::size_t id_length = first >= 0x80 ? 1 : first >= 0x40 ? 2 : first >= 0x20 ? 3 : first >= 0x10 ? 4 : 0;
    if (id_length == 0 || data.size() < id_length + 1) return std::nullopt;
    Header header;
    for (std::size_t i = 0; i < id_length; ++i) header.id = header.id << 8 | static_cast<std::uint8_t>(data[i]);
    const auto lead = static_cast<std::uint8_t>(data[id_length]);
    if (lead == 0) return std::nullopt;
    const std::size_t size_length = static_cast<std::size_t>(std::countl_zero(lead)) + 1;
    if (data.size() < id_length + size_length) return std::nullopt;
    const std::uint8_t value_mask = static_cast<std::uint8_t>(0xFF >> size_length);
    header.size = lead & value_mask;
    bool all_ones = header.size == value_mask;
    for (std::size_t i = 1; i < size_length; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[id_length + i]);
        header.size = header.size << 8 | byte;
        all_ones = all_ones && byte == 0xFF;
    }
    header.unknown_size = all_ones;
    header.length = id_length + size_length;
    return header;
}

// Visits each child as (header, payload, whole element); false when a child does not fit its
// parent or the visitor refuses it.
template <class Visit>
bool for_each_child(Bytes body, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto header = parse_header(body.substr(pos));
        if (!header || header->unknown_size || header->size > body.size() - pos - header->length) return false;
        const Bytes whole = body.substr(pos, header->length + header->size);
        if (!visit(*header, whole.substr(header->length), whole)) return false;
        pos += whole.size();
    }
    return true;
}

std::optional<std::uint64_t> read_uint(Bytes payload) {
    if (payload.size() > 8) return std::nullopt;
    std::uint64_t value = 0;
    for (char byte : payload) value = value << 8 | static_cast<std::uint8_t>(byte);
    return value;
}

std::optional<double> read_float(Bytes payload) {
    if (payload.empty()) return 0.0;
    auto bits = read_uint(payload);
    if (!bits) return std::nullopt;
    if (payload.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
    if (payload.size() == 8) return std::bit_cast<double>(*bits);
    return std::nullopt;
}

void put_id(std::string& out, std::uint32_t id) {
    const int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(id >> (8 * i)));
}

void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// An eight-byte size field, so an element's header length never depends on its size.
void put_size8(std::string& out, std::uint64_t size) {
    out.push_back(0x01);
    put_be(out, size, 7);
}

void put_size(std::string& out, std::uint64_t size) {
    int bytes = 1;
    while (bytes < 8 && size >= (std::uint64_t{1} << (7 * bytes)) - 1) ++bytes;
    put_be(out, size | (std::uint64_t{1} << (7 * bytes)), bytes);
}

std::string element(std::uint32_t id, Bytes body) {
    std::string out;
    put_id(out, id);
    put_size(out, body.size());
    out.append(body);
    return out;
}

std::string uint_element(std::uint32_t id, std::uint64_t value, int fixed_bytes = 0) {
    int bytes = fixed_bytes;
    if (bytes == 0) {
        bytes = 1;
        while (bytes < 8 && value >> (8 * bytes)) ++bytes;
    }
    std::string body;
    put_be(body, value, bytes);
    return element(id, body);
}

std::string float_element(std::uint32_t id, double value) {
    std::string body;
    put_be(body, std::bit_cast<std::uint64_t>(value), 8);
    return element(id, body);
}

std::string id_bytes(std::uint32_t id) {
    std::string out;
    put_id(out, id);
    return out;
}

// Reads up to length bytes; fewer only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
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
    if (length > kMaxHeaderElement) return fail(fmt::format("an element at byte {} is too large", offset));
    auto bytes = read_at(fd, offset, static_cast<std::size_t>(length));
    if (bytes && bytes->size() != length) return fail(fmt::format("it ends inside the element at byte {}", offset));
    return bytes;
}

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

constexpr std::uint64_t kVideoTrack = 1;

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

Result<void> read_ebml_header(Part& part) {
    auto head = read_at(part.fd.get(), 0, 16);
    if (!head) return fail(head.error());
    auto header = parse_header(*head);
    if (!header || header->id != kEbml || header->unknown_size || header->size > 4096) {
        return fail("it is not a Matroska file");
    }
    auto whole = read_exactly(part.fd.get(), 0, header->length + header->size);
    if (!whole) return fail(whole.error());
    part.ebml_header = std::move(*whole);
    bool fits = true;
    bool parsed = for_each_child(Bytes(part.ebml_header).substr(header->length),
                                 [&](const Header& h, Bytes payload, Bytes) {
                                     if (h.id == kDocType)
                                         part.doc_type = std::string(payload.substr(0, payload.find('\0')));
                                     if (h.id == kEbmlMaxIdLength) fits = fits && read_uint(payload).value_or(0) <= 4;
                                     if (h.id == kEbmlMaxSizeLength) fits = fits && read_uint(payload).value_or(0) <= 8;
                                     return true;
                                 });
    if (!parsed || !fits || (part.doc_type != "matroska" && part.doc_type != "webm")) {
        return fail("it is not a Matroska file");
    }
    return {};
}

Result<void> read_info(Part& part, Bytes body) {
    if (part.has_info) return fail("it has two Info elements");
    part.has_info = true;
    bool parsed = for_each_child(body, [&](const Header& h, Bytes payload, Bytes whole) {
        switch (h.id) {
            case kTimecodeScale: {
                auto scale = read_uint(payload);
                if (!scale || *scale == 0) return false;
                part.timecode_scale = *scale;
                return true;
            }
            case kDuration: {
                part.duration = read_float(payload);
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

// What must match between parts: every track entry but its UID, which each file draws anew.
Result<void> read_tracks(Part& part, std::string whole, std::size_t header_length) {
    if (!part.tracks.empty()) return fail("it has two Tracks elements");
    part.tracks = std::move(whole);
    bool parsed = for_each_child(Bytes(part.tracks).substr(header_length), [&](const Header& h, Bytes payload, Bytes) {
        if (h.id == kCrc32 || h.id == kVoid) return true;
        if (h.id != kTrackEntry) return false;
        std::string key;
        TrackInfo info;
        bool entry = for_each_child(payload, [&](const Header& child, Bytes child_payload, Bytes child_whole) {
            if (child.id != kTrackUid && child.id != kCrc32 && child.id != kVoid) key.append(child_whole);
            if (child.id == kTrackNumber) info.number = read_uint(child_payload).value_or(0);
            if (child.id == kTrackType) info.type = read_uint(child_payload).value_or(0);
            if (child.id == kDefaultDuration) info.default_duration_ns = read_uint(child_payload);
            return true;
        });
        part.track_keys.push_back(std::move(key));
        part.track_infos.push_back(info);
        return entry;
    });
    if (!parsed || part.track_keys.empty()) return fail("its Tracks element is unreadable");
    return {};
}

Result<void> read_cues(Part& part, Bytes body) {
    bool parsed = for_each_child(body, [&](const Header& h, Bytes payload, Bytes) {
        if (h.id != kCuePoint) return h.id == kCrc32 || h.id == kVoid;
        std::optional<std::uint64_t> time;
        std::vector<CueIn> positions;
        bool point = for_each_child(payload, [&](const Header& child, Bytes child_payload, Bytes) {
            if (child.id == kCueTime) return (time = read_uint(child_payload)).has_value();
            if (child.id != kCueTrackPositions) return true;
            CueIn cue;
            std::optional<std::uint64_t> track, cluster;
            bool fields = for_each_child(child_payload, [&](const Header& field, Bytes value, Bytes) {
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
            positions.push_back(cue);
            return true;
        });
        if (!point || !time) return false;
        for (CueIn& cue : positions) {
            cue.time = *time;
            part.cues.push_back(cue);
        }
        return true;
    });
    // Cues only speed up seeking: a part whose cues cannot be read is joined without them.
    if (!parsed) part.cues.clear();
    return {};
}

// The cluster's own elements before its first block: a timecode, and a checksum, position,
// previous size or void that the joined file drops.
Result<void> read_cluster(Part& part, std::uint64_t offset, const Header& header, std::uint64_t segment_data) {
    const std::uint64_t data = offset + header.length;
    auto prefix = read_at(part.fd.get(), data,
                          static_cast<std::size_t>(std::min<std::uint64_t>(header.size, kClusterPrefixRead)));
    if (!prefix) return fail(prefix.error());
    ClusterSlice slice;
    slice.position = offset - segment_data;
    std::optional<std::uint64_t> timecode;
    std::uint64_t pos = 0;
    while (pos < header.size) {
        auto child = parse_header(Bytes(*prefix).substr(std::min<std::uint64_t>(pos, prefix->size())));
        if (!child) return fail(fmt::format("the cluster at byte {} has an unreadable header", offset));
        if (child->id == kSimpleBlock || child->id == kBlockGroup || child->id == kEncryptedBlock) break;
        if (child->unknown_size || child->size > header.size - pos - child->length) {
            return fail(fmt::format("the cluster at byte {} has an unreadable header", offset));
        }
        const std::uint64_t next = pos + child->length + child->size;
        if (child->id == kTimecode) {
            if (next > prefix->size())
                return fail(fmt::format("the cluster at byte {} has an unreadable header", offset));
            timecode = read_uint(Bytes(*prefix).substr(pos + child->length, child->size));
            if (!timecode) return fail(fmt::format("the cluster at byte {} has an unreadable timecode", offset));
        } else if (child->id != kCrc32 && child->id != kVoid && child->id != kPosition && child->id != kPrevSize) {
            return fail(
                fmt::format("the cluster at byte {} holds an element {:X} before its blocks", offset, child->id));
        }
        if (next > prefix->size() && next < header.size) {
            return fail(fmt::format("the cluster at byte {} has an unreadable header", offset));
        }
        pos = next;
    }
    if (!timecode) return fail(fmt::format("the cluster at byte {} has no timecode", offset));
    slice.timecode = *timecode;
    slice.prefix_length = pos;
    slice.rest_offset = data + pos;
    slice.rest_length = header.size - pos;
    part.clusters.push_back(slice);
    return {};
}

// A track number as a block starts with it: an EBML variable-length integer.
std::optional<std::pair<std::uint64_t, std::size_t>> read_track_number(Bytes data) {
    if (data.empty() || data[0] == 0) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(data[0]);
    const std::size_t length = static_cast<std::size_t>(std::countl_zero(lead)) + 1;
    if (length > 8 || data.size() < length) return std::nullopt;
    std::uint64_t value = lead & (0xFF >> length);
    for (std::size_t i = 1; i < length; ++i) value = value << 8 | static_cast<std::uint8_t>(data[i]);
    return std::pair{value, length};
}

struct BlockSeen {
    std::uint64_t track = 0;
    std::int64_t time = 0;  // in ticks, from the part's start
    std::optional<std::uint64_t> duration;
    bool keyframe = false;
    std::uint64_t relative_position = 0;  // of the block element, from the cluster's data
};

// The track, time and key-frame flag of a SimpleBlock or Block from its first bytes.
std::optional<BlockSeen> read_block_head(Bytes head, const ClusterSlice& slice) {
    auto track = read_track_number(head);
    if (!track || head.size() < track->second + 3) return std::nullopt;
    const auto high = static_cast<std::uint8_t>(head[track->second]);
    const auto low = static_cast<std::uint8_t>(head[track->second + 1]);
    const auto relative = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
    BlockSeen block;
    block.track = track->first;
    block.time = static_cast<std::int64_t>(slice.timecode) + relative;
    block.keyframe = (static_cast<std::uint8_t>(head[track->second + 2]) & 0x80) != 0;
    return block;
}

// Visits the blocks of one cluster as its headers tell them, reading only their first bytes.
template <class Visit>
Result<void> for_each_block(const Part& part, const ClusterSlice& slice, Visit&& visit) {
    const std::uint64_t data = slice.rest_offset - slice.prefix_length;
    const std::uint64_t end = slice.rest_offset + slice.rest_length;
    for (std::uint64_t pos = slice.rest_offset; pos < end;) {
        auto bytes = read_at(part.fd.get(), pos, static_cast<std::size_t>(std::min<std::uint64_t>(32, end - pos)));
        if (!bytes) return fail(bytes.error());
        auto header = parse_header(*bytes);
        if (!header || header->unknown_size || header->size > end - pos - header->length) {
            return fail(fmt::format("the cluster at byte {} holds an unreadable block", pos));
        }
        const std::uint64_t body = pos + header->length;
        std::optional<BlockSeen> block;
        if (header->id == kSimpleBlock) {
            block = read_block_head(Bytes(*bytes).substr(header->length), slice);
            if (!block) return fail(fmt::format("the block at byte {} is unreadable", pos));
        } else if (header->id == kBlockGroup) {
            auto group = read_exactly(part.fd.get(), body, std::min<std::uint64_t>(header->size, kMaxHeaderElement));
            if (!group) return fail(group.error());
            bool referenced = false;
            std::optional<std::uint64_t> duration;
            // A group's Block may be cut off by the read above; its head is all that is needed.
            std::size_t at = 0;
            while (at < group->size()) {
                auto child = parse_header(Bytes(*group).substr(at));
                if (!child || child->unknown_size) break;
                const Bytes payload = Bytes(*group).substr(at + child->length);
                if (child->id == kBlock) block = read_block_head(payload, slice);
                else if (child->id == kReferenceBlock) referenced = true;
                else if (child->id == kBlockDuration && child->size <= payload.size())
                    duration = read_uint(payload.substr(0, child->size));
                at += child->length + child->size;
            }
            if (!block) return fail(fmt::format("the block group at byte {} is unreadable", pos));
            block->keyframe = !referenced;
            block->duration = duration;
        }
        if (block) {
            block->relative_position = pos - data;
            visit(*block);
        }
        pos = body + header->size;
    }
    return {};
}

// An open part states neither its length nor its seek points: both come from its blocks. Its
// length ends with the latest frame's end; each key frame of a video track (of every track
// when there is no video) becomes a seek point.
Result<void> describe_open_part(Part& part) {
    auto frame_ticks = [&](std::uint64_t track) -> std::uint64_t {
        for (const TrackInfo& info : part.track_infos) {
            if (info.number == track && info.default_duration_ns)
                return *info.default_duration_ns / part.timecode_scale;
        }
        return 0;
    };
    const bool has_video = std::ranges::any_of(part.track_infos,
                                               [](const TrackInfo& t) { return t.type == kVideoTrack; });
    auto seeks_on = [&](std::uint64_t track) {
        if (!has_video) return true;
        return std::ranges::any_of(part.track_infos,
                                   [&](const TrackInfo& t) { return t.number == track && t.type == kVideoTrack; });
    };
    const bool needs_cues = part.cues.empty();
    std::int64_t end = 0;
    for (const ClusterSlice& slice : part.clusters) {
        auto scanned = for_each_block(part, slice, [&](const BlockSeen& block) {
            const std::uint64_t length = block.duration.value_or(frame_ticks(block.track));
            end = std::max<std::int64_t>(end, block.time + static_cast<std::int64_t>(length));
            if (needs_cues && block.keyframe && seeks_on(block.track)) {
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

// A finished part is read whole and must state its length. An open part (still being written,
// or left unfinished by a capture that ended) is read up to its last complete element, or up to
// its last cluster that begins at or before the end asked for (in seconds of its own time).
Result<void> read_segment(Part& part, std::uint64_t file_size, bool open, std::optional<double> open_end_secs) {
    const std::uint64_t start = part.ebml_header.size();
    auto head = read_at(part.fd.get(), start, 12);
    if (!head) return fail(head.error());
    auto segment = parse_header(*head);
    if (!segment || segment->id != kSegment) return fail("it has no Matroska segment after its header");
    const std::uint64_t data = start + segment->length;
    std::uint64_t end = segment->unknown_size ? file_size : data + segment->size;
    if (end > file_size) {
        if (!open) return fail("it is cut short");
        end = file_size;
    }
    for (std::uint64_t pos = data; pos < end;) {
        auto bytes = read_at(part.fd.get(), pos, static_cast<std::size_t>(std::min<std::uint64_t>(12, end - pos)));
        if (!bytes) return fail(bytes.error());
        auto header = parse_header(*bytes);
        if (!header && open && end - pos < 12) break;  // the next element's header is not written yet
        if (!header) return fail(fmt::format("the element at byte {} is unreadable", pos));
        if (header->unknown_size) return fail(fmt::format("the element at byte {} has an unknown size", pos));
        if (header->size > end - pos - header->length) {
            if (open) break;  // the element still being written
            return fail("it is cut short");
        }
        const std::uint64_t body = pos + header->length;
        if (header->id == kCluster) {
            if (auto read = read_cluster(part, pos, *header, data); !read) return read;
            const double begins_secs = static_cast<double>(part.clusters.back().timecode) *
                                       static_cast<double>(part.timecode_scale) / 1e9;
            if (open && open_end_secs && begins_secs > *open_end_secs) {
                // Cut there: the length and seek points come from the clusters kept.
                part.clusters.pop_back();
                part.duration.reset();
                part.cues.clear();
                break;
            }
        } else if (header->id == kInfo || header->id == kCues) {
            auto payload = read_exactly(part.fd.get(), body, header->size);
            if (!payload) return fail(payload.error());
            auto read = header->id == kInfo ? read_info(part, *payload) : read_cues(part, *payload);
            if (!read) return read;
        } else if (header->id == kTracks) {
            auto whole = read_exactly(part.fd.get(), pos, header->length + header->size);
            if (!whole) return fail(whole.error());
            if (auto read = read_tracks(part, std::move(*whole), header->length); !read) return read;
        }
        // SeekHead, Tags, Chapters, Attachments and Void do not carry over.
        pos = body + header->size;
    }
    if (!part.has_info || part.tracks.empty()) return fail("it has no Info or Tracks element");
    if (open && (!part.duration || part.cues.empty())) return describe_open_part(part);
    if (!part.duration) return fail("it does not state its duration");
    return {};
}

// A capture writes a new part's header and tracks in one go: a smaller file that does not read
// is one whose first bytes are still on their way.
bool nothing_written_yet(const fs::path& path) {
    constexpr std::uintmax_t kHeaderSpan = 64 * 1024;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size < kHeaderSpan;
}

Result<Part> read_part(const fs::path& path, bool open = false, std::optional<double> open_end_secs = {}) {
    Part part;
    part.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!part.fd) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(part.fd.get(), &info) != 0) return fail(os_error_text(errno));
    part.file_size = static_cast<std::uint64_t>(info.st_size);
    if (auto read = read_ebml_header(part); !read) return fail(read.error());
    if (auto read = read_segment(part, static_cast<std::uint64_t>(info.st_size), open, open_end_secs); !read)
        return fail(read.error());
    return part;
}

// Writes the pieces in order, again after a short write.
Result<void> write_pieces(int fd, std::vector<iovec>& pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, pieces.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return fail("the output took no more bytes");
        auto left = static_cast<std::size_t>(n);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return {};
}

// A part's bytes mapped read-only for writing them out. The mapping is only ever handed to the
// kernel, never read here, so a part cut short meanwhile fails the write instead of raising SIGBUS.
class PartMapping {
public:
    PartMapping(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
        if (size_ == 0) return;
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (at != MAP_FAILED) data_ = static_cast<char*>(at);
    }
    PartMapping(const PartMapping&) = delete;
    PartMapping& operator=(const PartMapping&) = delete;
    ~PartMapping() {
        if (data_) ::munmap(data_, size_);
    }
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    std::size_t size_;
};

// Maps the parts a little ahead of the writer, and unmaps the ones written, on a helper thread:
// the page-table work then overlaps the copy. Without the thread each part is mapped in turn.
class MappingPipeline {
public:
    explicit MappingPipeline(const std::vector<Part>& parts) : parts_(parts), mappings_(parts.size()) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            inline_ = true;
        }
    }
    MappingPipeline(const MappingPipeline&) = delete;
    MappingPipeline& operator=(const MappingPipeline&) = delete;
    ~MappingPipeline() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Part index's bytes, valid until done(index); null when the part could not be mapped.
    const char* get(std::size_t index) {
        if (inline_) {
            mappings_[index] = map(parts_[index]);
            return data_of(index);
        }
        std::unique_lock lock(mutex_);
        if (written_ < index) {
            // Parts without clusters are skipped: the ones before this are not needed any more.
            written_ = index;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return mapped_ > index; });
        return data_of(index);
    }

    void done(std::size_t index) {
        if (inline_) {
            mappings_[index].reset();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            written_ = index + 1;
        }
        changed_.notify_all();
    }

private:
    static constexpr std::size_t kAhead = 2;

    static std::unique_ptr<PartMapping> map(const Part& part) {
        try {
            return std::make_unique<PartMapping>(part.fd.get(), part.file_size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    const char* data_of(std::size_t index) const { return mappings_[index] ? mappings_[index]->data() : nullptr; }

    void run() {
        std::size_t unmapped = 0;
        for (std::size_t next = 0; next < parts_.size(); ++next) {
            std::size_t written = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next < written_ + kAhead; });
                if (stop_) return;
                written = written_;
            }
            for (; unmapped < written; ++unmapped) mappings_[unmapped].reset();
            auto mapping = map(parts_[next]);
            {
                std::lock_guard lock(mutex_);
                mappings_[next] = std::move(mapping);
                mapped_ = next + 1;
            }
            changed_.notify_all();
        }
    }

    const std::vector<Part>& parts_;
    std::vector<std::unique_ptr<PartMapping>> mappings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t mapped_ = 0;
    std::size_t written_ = 0;
    bool stop_ = false;
    bool inline_ = false;
    std::thread worker_;
};

// Runs a task on a helper thread (inline when no thread can be made); finish() waits for it and
// throws what it threw.
class AlongsideTask {
public:
    AlongsideTask(const WhileJoining& task, JoinedLengths lengths) {
        if (!task) return;
        auto run = [this, &task, lengths] {
            try {
                task(lengths);
            } catch (...) {
                error_ = std::current_exception();
            }
        };
        try {
            thread_ = std::thread(run);
        } catch (const std::system_error&) {
            run();
        }
    }
    AlongsideTask(const AlongsideTask&) = delete;
    AlongsideTask& operator=(const AlongsideTask&) = delete;
    ~AlongsideTask() {
        if (thread_.joinable()) thread_.join();
    }
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    std::thread thread_;
    std::exception_ptr error_;
};

// A piece of a cluster entered at its key frame, as it is written: a range of the part's file,
// or a block's moved time (two bytes held here).
struct ClusterPiece {
    std::uint64_t offset = 0;  // in the part's file
    std::uint64_t length = 0;
    bool is_time = false;
    std::array<char, 2> time{};
};

struct PlacedCluster {
    const Part* part = nullptr;
    const ClusterSlice* slice = nullptr;
    std::uint64_t position = 0;
    std::string timecode;                                   // the rewritten Timecode element
    const std::vector<ClusterPiece>* own_pieces = nullptr;  // what to write instead of the part's range
};

// Seconds as a container probe states a header duration: truncated to whole microseconds.
double probe_seconds(double ticks, std::uint64_t timecode_scale) {
    const auto micros = static_cast<std::int64_t>(ticks * static_cast<double>(timecode_scale) * 1000 / 1000000);
    return static_cast<double>(micros) / 1e6;
}

Result<void> check_same_session(const std::vector<Part>& parts, const std::vector<fs::path>& paths) {
    const Part& first = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const std::string name = path_text(paths[i].filename());
        if (part.doc_type != first.doc_type || part.timecode_scale != first.timecode_scale) {
            return fail(
                fmt::format("{} has another format or time scale than {}", name, path_text(paths.front().filename())));
        }
        if (part.track_keys != first.track_keys) {
            return fail(fmt::format("{} has other tracks than {}", name, path_text(paths.front().filename())));
        }
    }
    return {};
}

std::string seek_entry(std::uint32_t id, std::uint64_t position) {
    return element(kSeek, element(kSeekId, id_bytes(id)) + uint_element(kSeekPosition, position, 8));
}

std::string cue_point(const CueIn& cue, std::uint64_t time, std::uint64_t cluster_position,
                      std::optional<std::uint64_t> relative_position) {
    std::string positions = uint_element(kCueTrack, cue.track) + uint_element(kCueClusterPosition, cluster_position);
    if (relative_position) positions += uint_element(kCueRelativePosition, *relative_position);
    if (cue.duration) positions += uint_element(kCueDuration, *cue.duration);
    if (cue.block_number) positions += uint_element(kCueBlockNumber, *cue.block_number);
    return element(kCuePoint, uint_element(kCueTime, time) + element(kCueTrackPositions, positions));
}

bool is_video_track(const Part& part, std::uint64_t track) {
    return std::ranges::any_of(part.track_infos,
                               [&](const TrackInfo& t) { return t.number == track && t.type == kVideoTrack; });
}

// The part's seek points of video key frames (of every key frame when it has no video), in time
// order. A part without a seek index has its clusters' blocks read for them.
Result<std::vector<CueIn>> key_frame_cues(const Part& part) {
    const bool has_video = std::ranges::any_of(part.track_infos,
                                               [](const TrackInfo& t) { return t.type == kVideoTrack; });
    std::vector<CueIn> keys;
    for (const CueIn& cue : part.cues) {
        if (!has_video || is_video_track(part, cue.track)) keys.push_back(cue);
    }
    if (keys.empty()) {
        for (const ClusterSlice& slice : part.clusters) {
            auto scanned = for_each_block(part, slice, [&](const BlockSeen& block) {
                if (block.keyframe && (!has_video || is_video_track(part, block.track)) && block.time >= 0) {
                    keys.push_back({.time = static_cast<std::uint64_t>(block.time),
                                    .track = block.track,
                                    .cluster_position = slice.position,
                                    .relative_position = block.relative_position});
                }
            });
            if (!scanned) return fail(scanned.error());
        }
    }
    std::ranges::stable_sort(keys, {}, &CueIn::time);
    return keys;
}

std::uint64_t seconds_to_ticks(double seconds, std::uint64_t timecode_scale) {
    if (!(seconds > 0)) return 0;
    // A hair above, so a time handed back as a key frame's own time finds that frame.
    return static_cast<std::uint64_t>(seconds * 1e9 / static_cast<double>(timecode_scale) + 1e-6);
}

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

// The elements of a cluster from `from` to `end` (SimpleBlocks, BlockGroups and what else it
// holds), their blocks moved from one cluster time onto another: each block's two time bytes
// are written anew, the rest comes from the file. A block that would come before the new time
// (audio that began just before the key frame) is left out.
Result<std::vector<ClusterPiece>> moved_cluster_pieces(const Part& part, std::uint64_t from, std::uint64_t end,
                                                       std::int64_t from_time, std::int64_t to_time) {
    constexpr std::size_t kHeadRead = 64;
    std::vector<ClusterPiece> pieces;
    auto add_range = [&](std::uint64_t offset, std::uint64_t length) {
        if (length == 0) return;
        if (!pieces.empty() && !pieces.back().is_time && pieces.back().offset + pieces.back().length == offset) {
            pieces.back().length += length;
        } else {
            pieces.push_back({.offset = offset, .length = length});
        }
    };
    for (std::uint64_t pos = from; pos < end;) {
        auto bytes = read_at(part.fd.get(), pos,
                             static_cast<std::size_t>(std::min<std::uint64_t>(kHeadRead, end - pos)));
        if (!bytes) return fail(bytes.error());
        auto header = parse_header(*bytes);
        if (!header || header->unknown_size || header->size > end - pos - header->length)
            return fail("its key frame's cluster is unreadable");
        const std::uint64_t body = pos + header->length;
        const std::uint64_t next = body + header->size;
        // The block's start (its track number) in the file, through its Block for a group.
        std::optional<std::uint64_t> block_at;
        if (header->id == kSimpleBlock) {
            block_at = body;
        } else if (header->id == kBlockGroup) {
            for (std::uint64_t child_at = body; child_at < next && !block_at;) {
                auto child_bytes = read_at(part.fd.get(), child_at,
                                           static_cast<std::size_t>(std::min<std::uint64_t>(16, next - child_at)));
                if (!child_bytes) return fail(child_bytes.error());
                auto child = parse_header(*child_bytes);
                if (!child || child->unknown_size || child->size > next - child_at - child->length)
                    return fail("a block group of its key frame's cluster is unreadable");
                if (child->id == kBlock) block_at = child_at + child->length;
                child_at += child->length + child->size;
            }
            if (!block_at) return fail("a block group of its key frame's cluster holds no block");
        }
        if (!block_at) {
            add_range(pos, next - pos);
            pos = next;
            continue;
        }
        auto head = read_at(part.fd.get(), *block_at,
                            static_cast<std::size_t>(std::min<std::uint64_t>(10, next - *block_at)));
        if (!head) return fail(head.error());
        auto track = read_track_number(*head);
        if (!track || head->size() < track->second + 2) return fail("a block of its key frame's cluster is unreadable");
        const std::uint64_t time_at = *block_at + track->second;
        const auto old_time = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::uint8_t>((*head)[track->second]) << 8 |
                                       static_cast<std::uint8_t>((*head)[track->second + 1])));
        const std::int64_t moved = from_time + old_time - to_time;
        if (moved > INT16_MAX) return fail("a block of its key frame's cluster lies too far from the key frame");
        if (moved >= 0) {
            const auto bits = static_cast<std::uint16_t>(moved);
            add_range(pos, time_at - pos);
            pieces.push_back({.offset = time_at,
                              .length = 2,
                              .is_time = true,
                              .time = {static_cast<char>(bits >> 8), static_cast<char>(bits & 0xFF)}});
            add_range(time_at + 2, next - time_at - 2);
        }
        pos = next;
    }
    return pieces;
}

// The first part entered at its last key frame at or before start_ticks (its first key frame
// when none is that early).
Result<TrimmedStart> trim_at_key_frame(const Part& part, std::uint64_t start_ticks) {
    auto keys = key_frame_cues(part);
    if (!keys) return fail(keys.error());
    if (keys->empty()) return fail("it has no key frame to start at");
    const CueIn* key = &keys->front();
    for (const CueIn& cue : *keys) {
        if (cue.time <= start_ticks) key = &cue;
    }
    auto cluster = std::ranges::find(part.clusters, key->cluster_position, &ClusterSlice::position);
    if (cluster == part.clusters.end()) return fail("its seek index points outside its clusters");
    std::optional<BlockSeen> found;
    auto scanned = for_each_block(part, *cluster, [&](const BlockSeen& block) {
        if (!found && block.keyframe && block.track == key->track && block.time == static_cast<std::int64_t>(key->time))
            found = block;
    });
    if (!scanned) return fail(scanned.error());
    if (!found) return fail("its seek index names a key frame its cluster does not hold");

    TrimmedStart trimmed;
    trimmed.cluster_index = static_cast<std::size_t>(cluster - part.clusters.begin());
    trimmed.slice = *cluster;
    if (found->relative_position == cluster->prefix_length && key->time == cluster->timecode) return trimmed;
    const std::uint64_t data = cluster->rest_offset - cluster->prefix_length;
    const std::uint64_t end = cluster->rest_offset + cluster->rest_length;
    trimmed.slice.timecode = key->time;
    trimmed.slice.prefix_length = found->relative_position;
    trimmed.slice.rest_offset = data + found->relative_position;
    trimmed.slice.rest_length = end - trimmed.slice.rest_offset;
    auto pieces = moved_cluster_pieces(part, trimmed.slice.rest_offset, end,
                                       static_cast<std::int64_t>(cluster->timecode),
                                       static_cast<std::int64_t>(key->time));
    if (!pieces) return fail(pieces.error());
    trimmed.slice.rest_length = 0;
    for (const ClusterPiece& piece : *pieces) trimmed.slice.rest_length += piece.length;
    trimmed.pieces = std::move(*pieces);
    return trimmed;
}

}  // namespace

Result<PartTimes> read_part_times(const fs::path& path, LastPart last) {
    auto part = read_part(path, last == LastPart::Open);
    if (!part) return fail(fmt::format("{}: {}", path_text(path.filename()), part.error()));
    auto keys = key_frame_cues(*part);
    if (!keys) return fail(fmt::format("{}: {}", path_text(path.filename()), keys.error()));
    PartTimes times;
    times.length_secs = probe_seconds(part->duration.value_or(0), part->timecode_scale);
    for (const CueIn& key : *keys)
        times.key_frame_secs.push_back(probe_seconds(static_cast<double>(key.time), part->timecode_scale));
    times.key_frame_secs.erase(std::unique(times.key_frame_secs.begin(), times.key_frame_secs.end()),
                               times.key_frame_secs.end());
    return times;
}

std::expected<JoinedLengths, JoinError> join_matroska_parts(std::vector<fs::path> paths, const fs::path& output,
                                                            const JoinOptions& options) {
    auto refuse = [](std::string message) { return std::unexpected(JoinError{std::move(message)}); };
    if (paths.empty()) return refuse("There are no parts to join");
    std::vector<Part> parts;
    parts.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const bool open = options.last == LastPart::Open && i + 1 == paths.size();
        auto part = read_part(paths[i], open, open ? options.last_part_end_secs : std::nullopt);
        // An open part that holds no frame yet (its capture has just begun it) adds nothing.
        const bool nothing_yet = open && (part ? part->clusters.empty() : nothing_written_yet(paths[i]));
        if (nothing_yet && i > 0) {
            paths.pop_back();
            break;
        }
        if (nothing_yet) return refuse(fmt::format("{}: it holds no frames yet", path_text(paths[i].filename())));
        if (!part) return refuse(fmt::format("{}: {}", path_text(paths[i].filename()), part.error()));
        parts.push_back(std::move(*part));
    }
    if (auto same = check_same_session(parts, paths); !same) return refuse(same.error());
    const Part& first = parts.front();

    // A trimmed clip begins with the first part's chosen key frame, at time zero.
    std::optional<TrimmedStart> trimmed;
    if (options.first_part_start_secs) {
        auto entered = trim_at_key_frame(first, seconds_to_ticks(*options.first_part_start_secs, first.timecode_scale));
        if (!entered) return refuse(fmt::format("{}: {}", path_text(paths.front().filename()), entered.error()));
        trimmed = std::move(*entered);
    }
    const std::uint64_t skipped = trimmed ? trimmed->slice.timecode : 0;

    // Each part starts where the one before it ends, in whole ticks.
    std::vector<std::int64_t> offsets;
    double end = -static_cast<double>(skipped);
    for (const Part& part : parts) {
        offsets.push_back(std::llround(end));
        end = static_cast<double>(offsets.back()) + *part.duration;
    }

    // The parts' scale travels with their ticks: without it a reader takes 1 ms per tick.
    const std::string info = element(
        kInfo, uint_element(kTimecodeScale, first.timecode_scale) + first.info_kept + float_element(kDuration, end));
    const std::string cues_seek_entry = seek_entry(kCues, 0);
    const std::size_t seek_head_length =
        element(kSeekHead, seek_entry(kInfo, 0) + seek_entry(kTracks, 0) + cues_seek_entry).size();

    std::uint64_t position = seek_head_length;
    const std::uint64_t info_position = position;
    position += info.size();
    const std::uint64_t tracks_position = position;
    position += first.tracks.size();

    std::vector<PlacedCluster> placed;
    std::string cue_points;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Part& part = parts[k];
        const std::size_t part_start = placed.size();
        const std::size_t first_cluster = k == 0 && trimmed ? trimmed->cluster_index : 0;
        for (std::size_t c = first_cluster; c < part.clusters.size(); ++c) {
            const bool entered = k == 0 && trimmed && c == first_cluster;
            const ClusterSlice& slice = entered ? trimmed->slice : part.clusters[c];
            const std::int64_t time = static_cast<std::int64_t>(slice.timecode) + offsets[k];
            if (time < 0)
                return refuse(fmt::format("{}: a cluster begins before its key frame", path_text(paths[k].filename())));
            PlacedCluster cluster{&part, &slice, position, uint_element(kTimecode, static_cast<std::uint64_t>(time)),
                                  entered && trimmed->pieces ? &*trimmed->pieces : nullptr};
            position += 4 + 8 + cluster.timecode.size() + slice.rest_length;
            placed.push_back(std::move(cluster));
        }
        const auto begin = placed.begin() + static_cast<std::ptrdiff_t>(part_start);
        for (const CueIn& cue : part.cues) {
            const std::int64_t time = static_cast<std::int64_t>(cue.time) + offsets[k];
            if (time < 0) continue;  // a key frame before the clip's start
            auto found = std::lower_bound(
                begin, placed.end(), cue.cluster_position,
                [](const PlacedCluster& c, std::uint64_t at) { return c.slice->position < at; });
            if (found == placed.end() || found->slice->position != cue.cluster_position) continue;
            std::optional<std::uint64_t> relative;
            if (found->own_pieces) {
                // The entered cluster starts with its key frame; blocks after it may have moved.
                if (cue.time == found->slice->timecode) relative = found->timecode.size();
            } else if (cue.relative_position && *cue.relative_position >= found->slice->prefix_length) {
                relative = *cue.relative_position - found->slice->prefix_length + found->timecode.size();
            }
            cue_points += cue_point(cue, static_cast<std::uint64_t>(time), found->position, relative);
        }
    }
    const std::uint64_t cues_position = position;
    const std::string cues = cue_points.empty() ? std::string() : element(kCues, cue_points);
    const std::uint64_t segment_size = cues_position + cues.size();

    std::string seek_entries = seek_entry(kInfo, info_position) + seek_entry(kTracks, tracks_position);
    if (cues.empty()) {
        // Same length as the Cues entry, so no position above moves.
        std::string filler;
        put_id(filler, kVoid);
        put_size(filler, cues_seek_entry.size() - 2);
        filler.resize(cues_seek_entry.size(), '\0');
        seek_entries += filler;
    } else {
        seek_entries += seek_entry(kCues, cues_position);
    }

    std::string head = first.ebml_header;
    put_id(head, kSegment);
    put_size8(head, segment_size);
    head += element(kSeekHead, seek_entries);
    head += info;
    head += first.tracks;

    int write_error = 0;
    auto failed_writing = [&](const std::string& why) {
        return std::unexpected(JoinError{fmt::format("Failed to write {}: {}", path_text(output), why), write_error});
    };
    // No O_TRUNC on the empty file a caller has just made: ext4 takes a truncation to zero as a
    // file being replaced and starts writing it all out when it is closed.
    UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!out) {
        write_error = errno;
        return failed_writing(os_error_text(write_error));
    }
    struct stat existing {};
    if (::fstat(out.get(), &existing) != 0 || (existing.st_size > 0 && ::ftruncate(out.get(), 0) != 0)) {
        write_error = errno;
        return failed_writing(os_error_text(write_error));
    }
    const JoinedLengths lengths{probe_seconds(end, first.timecode_scale),
                                probe_seconds(*first.duration, first.timecode_scale),
                                probe_seconds(static_cast<double>(skipped), first.timecode_scale)};
    AlongsideTask alongside(options.while_joining, lengths);
    auto written = [&]() -> Result<void> {
        // Keeps the system error of a failed write (a full disk, say) for the caller.
        auto noted = [&](Result<void> done) {
            if (!done) write_error = errno;
            return done;
        };
        if (auto done = noted(write_all(out.get(), head)); !done) return done;
        RangeCopier copier;
        MappingPipeline mappings(parts);
        std::vector<std::string> heads;
        std::vector<iovec> pieces;
        for (std::size_t next = 0; next < placed.size();) {
            // One part at a time: its clusters' new headers and their blocks from the mapping (a
            // cluster entered at its key frame with its blocks' new times), or copied range by
            // range when the part cannot be mapped.
            const Part* part = placed[next].part;
            std::size_t stop = next;
            while (stop < placed.size() && placed[stop].part == part) ++stop;
            heads.clear();
            for (std::size_t i = next; i < stop; ++i) {
                std::string& cluster_head = heads.emplace_back();
                put_id(cluster_head, kCluster);
                put_size8(cluster_head, placed[i].timecode.size() + placed[i].slice->rest_length);
                cluster_head += placed[i].timecode;
            }
            const auto part_index = static_cast<std::size_t>(part - parts.data());
            if (const char* mapped = mappings.get(part_index)) {
                pieces.clear();
                for (std::size_t i = next; i < stop; ++i) {
                    pieces.push_back({heads[i - next].data(), heads[i - next].size()});
                    if (const std::vector<ClusterPiece>* own = placed[i].own_pieces) {
                        for (const ClusterPiece& piece : *own) {
                            pieces.push_back({piece.is_time ? const_cast<char*>(piece.time.data())
                                                            : const_cast<char*>(mapped) + piece.offset,
                                              static_cast<std::size_t>(piece.length)});
                        }
                    } else {
                        pieces.push_back({const_cast<char*>(mapped) + placed[i].slice->rest_offset,
                                          static_cast<std::size_t>(placed[i].slice->rest_length)});
                    }
                }
                if (auto done = noted(write_pieces(out.get(), pieces)); !done) return done;
            } else {
                for (std::size_t i = next; i < stop; ++i) {
                    if (auto done = noted(write_all(out.get(), heads[i - next])); !done) return done;
                    if (const std::vector<ClusterPiece>* own = placed[i].own_pieces) {
                        for (const ClusterPiece& piece : *own) {
                            auto done = piece.is_time
                                            ? noted(write_all(out.get(), std::string_view(piece.time.data(), 2)))
                                            : noted(copier.copy(part->fd.get(), piece.offset, piece.length, out.get()));
                            if (!done) return done;
                        }
                        continue;
                    }
                    auto copied = noted(copier.copy(part->fd.get(), placed[i].slice->rest_offset,
                                                    placed[i].slice->rest_length, out.get()));
                    if (!copied) return copied;
                }
            }
            mappings.done(part_index);
            next = stop;
        }
        return noted(write_all(out.get(), cues));
    }();
    if (!written) (void)::ftruncate(out.get(), 0);
    alongside.finish();
    if (!written) return failed_writing(written.error());
    return lengths;
}

bool holds_no_frames_yet(const fs::path& part) {
    auto read = read_part(part, true);
    if (read) return read->clusters.empty();
    return nothing_written_yet(part);
}

Result<void> check_seekable(const fs::path& clip) {
    auto part = read_part(clip);
    if (!part) return fail(part.error());
    if (!(*part->duration > 0)) return fail("it holds no frames");
    if (part->cues.empty()) return fail("it has no seek index");
    return {};
}

}  // namespace tarvio::media
