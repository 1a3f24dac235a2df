#pragma once
// The Matroska element codec: EBML variable-length integers, element headers, and the few element
// payloads the splice reads and writes (unsigned integers, floats, nested children). Bytes in, values
// out; nothing here touches a file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvio::media::mkv {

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

// An EBML variable-length integer: the number of leading zero bits of its first byte, plus one,
// is its length in bytes; the bits after that first set bit (the length marker) are its value.
struct VarInt {
    std::uint64_t value = 0;  // the marker taken off
    std::size_t length = 0;   // in bytes, 1 to max_length
    // Every value bit set: as an element size, the marker for "unknown size".
    bool all_ones = false;
};

// The integer at the start of data; none for a zero first byte, a length above max_length, or
// data that ends inside it.
std::optional<VarInt> read_varint(Bytes data, std::size_t max_length = 8);

// Appends value as a variable-length integer of the given length (1 to 8), or of the shortest
// length whose value bits are not all ones (so it never reads as an unknown size) when length is 0.
void put_varint(std::string& out, std::uint64_t value, std::size_t length = 0);

struct ElementHeader {
    std::uint32_t id = 0;  // marker bits included, as the IDs above
    std::uint64_t size = 0;
    bool unknown_size = false;
    std::size_t length = 0;  // ID and size field
};

// The header at the start of data: an ID of up to four bytes, then its size.
std::optional<ElementHeader> read_element_header(Bytes data);

// Visits each child as (header, payload, whole element); false when a child does not fit its
// parent or the visitor refuses it.
template <class Visit>
bool for_each_child(Bytes body, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto header = read_element_header(body.substr(pos));
        if (!header || header->unknown_size || header->size > body.size() - pos - header->length) return false;
        const Bytes whole = body.substr(pos, header->length + header->size);
        if (!visit(*header, whole.substr(header->length), whole)) return false;
        pos += whole.size();
    }
    return true;
}

// An unsigned integer element's payload: big-endian, up to eight bytes (none is zero).
std::optional<std::uint64_t> read_uint(Bytes payload);
// A float element's payload: four or eight bytes (none is zero).
std::optional<double> read_float(Bytes payload);

void put_id(std::string& out, std::uint32_t id);
// The low `bytes` bytes of value, big-endian.
void put_be(std::string& out, std::uint64_t value, int bytes);

std::string id_bytes(std::uint32_t id);
std::string element(std::uint32_t id, Bytes body);
// In the fewest bytes that hold the value, or in fixed_bytes.
std::string uint_element(std::uint32_t id, std::uint64_t value, int fixed_bytes = 0);
std::string float_element(std::uint32_t id, double value);

}  // namespace tarvio::media::mkv
