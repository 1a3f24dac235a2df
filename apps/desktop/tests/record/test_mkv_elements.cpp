// The Matroska element codec against byte strings written out by hand.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/media/mkv_elements.hpp"

namespace tarvio {
namespace {
using namespace tarvio::media::mkv;

// Taking a list keeps zero bytes inside the data; a std::string made from a plain literal would
// end at the first one.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST(MkvElements, VariableLengthIntegersReadFromTheirBytes) {
    struct Case {
        const char* what;
        std::string data;
        std::size_t max_length;
        std::optional<VarInt> expected;
    };
    // The zero bits ahead of the first set bit give the length, and that marker bit is not part of
    // the value: 0x40 0x02 has one zero bit, so it is two bytes long and reads as 2. If all value
    // bits are set, as in 0x7F 0xFF, the number stands for an unknown size. A first byte of 0x08
    // announces five bytes, more than the four allowed in its case.
    const Case cases[] = {
        {"one byte", bytes({0x81}), 8, VarInt{1, 1, false}},
        {"zero in one byte", bytes({0x80}), 8, VarInt{0, 1, false}},
        {"two bytes", bytes({0x40, 0x02}), 8, VarInt{2, 2, false}},
        {"four bytes, what follows left alone", bytes({0x10, 0x00, 0x01, 0x00, 0xFF}), 8, VarInt{256, 4, false}},
        {"eight bytes", bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34}), 8, VarInt{0x1234, 8, false}},
        {"unknown size in one byte", bytes({0xFF}), 8, VarInt{0x7F, 1, true}},
        {"unknown size in two bytes", bytes({0x7F, 0xFF}), 8, VarInt{0x3FFF, 2, true}},
        {"unknown size in eight bytes", bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 8,
         VarInt{0xFFFFFFFFFFFFFF, 8, true}},
        {"all ones but one bit", bytes({0x7F, 0xFE}), 8, VarInt{0x3FFE, 2, false}},
        {"zero first byte", bytes({0x00, 0x81}), 8, std::nullopt},
        {"nothing", "", 8, std::nullopt},
        {"truncated", bytes({0x40}), 8, std::nullopt},
        {"truncated eight bytes", bytes({0x01, 0x00, 0x00}), 8, std::nullopt},
        {"longer than allowed", bytes({0x08, 0x00, 0x00, 0x00, 0x01}), 4, std::nullopt},
        {"as long as allowed", bytes({0x10, 0x00, 0x00, 0x01}), 4, VarInt{1, 4, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_varint(c.data, c.max_length);
        // This must be an ASSERT: the lines below dereference both values, and only equal presence
        // makes the check of one enough for the other.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->value, c.expected->value);
        EXPECT_EQ(read->length, c.expected->length);
        EXPECT_EQ(read->all_ones, c.expected->all_ones);
    }
}

// The shortest form never has all value bits set, which would read as an unknown size.
TEST(MkvElements, VariableLengthIntegersWriteInTheShortestSafeFormOrAGivenLength) {
    struct Case {
        std::uint64_t value;
        std::size_t length;
        std::string expected;
    };
    // A length of 0 asks for the shortest form. One byte has seven value bits, but 127 would fill
    // them all and read as unknown, so it takes two bytes, 0x40 0x7F. In the same way 0x3FFF moves
    // from two bytes to three. A given length pads with zeros in front.
    const Case cases[] = {
        {0, 0, bytes({0x80})},
        {126, 0, bytes({0xFE})},
        {127, 0, bytes({0x40, 0x7F})},
        {0x3FFE, 0, bytes({0x7F, 0xFE})},
        {0x3FFF, 0, bytes({0x20, 0x3F, 0xFF})},
        {5, 8, bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05})},
        {5, 2, bytes({0x40, 0x05})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The "x" already there shows that put_varint appends to the string and keeps what it
        // holds; reading back skips that one byte.
        std::string out = "x";
        put_varint(out, c.value, c.length);
        EXPECT_EQ(out, "x" + c.expected);
        const auto read = read_varint(Bytes(out).substr(1));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->value, c.value);
        EXPECT_FALSE(read->all_ones);
    }
}

// An ID keeps its marker bits; its size follows as a variable-length integer.
TEST(MkvElements, ElementHeadersReadTheirIdAndSize) {
    struct Case {
        const char* what;
        std::string data;
        std::optional<ElementHeader> expected;
    };
    // The length counts the ID and the size field together, not the payload: four ID bytes and the
    // single byte 0x9F give 5, and 0x9F without its marker is 31. IDs longer than four bytes are
    // refused, and so is a size field of which only part is there, such as 0x20 announcing three
    // bytes with two present.
    const Case cases[] = {
        {"EBML header", bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F}), ElementHeader{kEbml, 31, false, 5}},
        {"one-byte ID, two-byte size", bytes({0xE7, 0x40, 0x10}), ElementHeader{kTimecode, 16, false, 3}},
        {"cluster of unknown size", bytes({0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         ElementHeader{kCluster, 0xFFFFFFFFFFFFFF, true, 12}},
        {"ID of five bytes", bytes({0x08, 0x00, 0x00, 0x00, 0x01, 0x81}), std::nullopt},
        {"zero first byte", bytes({0x00, 0x81}), std::nullopt},
        {"no size", bytes({0xE7}), std::nullopt},
        {"zero size byte", bytes({0xE7, 0x00}), std::nullopt},
        {"size cut short", bytes({0xE7, 0x20, 0x00}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_element_header(c.data);
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->id, c.expected->id);
        EXPECT_EQ(read->size, c.expected->size);
        EXPECT_EQ(read->unknown_size, c.expected->unknown_size);
        EXPECT_EQ(read->length, c.expected->length);
    }
}

TEST(MkvElements, ElementsWriteAsTheyRead) {
    EXPECT_EQ(element(kVoid, "ab"), bytes({0xEC, 0x82, 'a', 'b'}));
    EXPECT_EQ(uint_element(kCueTime, 0x1234), bytes({0xB3, 0x82, 0x12, 0x34}));
    // The third argument fixes the payload's width, so the value 1 is padded to eight bytes and
    // the size byte becomes 0x88. Without it the shortest payload is used, though zero still takes
    // one byte.
    EXPECT_EQ(uint_element(kSeekPosition, 1, 8), bytes({0x53, 0xAC, 0x88, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(uint_element(kTimecode, 0), bytes({0xE7, 0x81, 0x00}));
    EXPECT_EQ(id_bytes(kSegment), bytes({0x18, 0x53, 0x80, 0x67}));

    const std::string duration = float_element(kDuration, 1234.5);
    auto header = read_element_header(duration);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->id, kDuration);
    // Exact comparison is sound here because 1234.5 has an exact binary form. Payloads of four
    // bytes are read too and an empty one means 0.0, while three bytes are no float at all.
    EXPECT_EQ(read_float(Bytes(duration).substr(header->length)), 1234.5);
    EXPECT_EQ(read_float(bytes({0x3F, 0x80, 0x00, 0x00})), 1.0);  // four bytes
    EXPECT_EQ(read_float(""), 0.0);
    EXPECT_EQ(read_float(bytes({0x3F, 0x80, 0x00})), std::nullopt);
    EXPECT_EQ(read_uint(bytes({0x01, 0x00})), 256u);
    // Nine bytes cannot fit in 64 bits, so the length alone is refused, even though every byte is
    // zero.
    EXPECT_EQ(read_uint(std::string(9, '\0')), std::nullopt);
}

// Children must fit their parent; the visitor sees each one whole.
TEST(MkvElements, ChildrenAreVisitedWithinTheirParent) {
    const std::string body = uint_element(kTrackNumber, 1) + element(kVoid, "xyz");
    std::vector<std::uint32_t> ids;
    EXPECT_TRUE(for_each_child(body, [&](const ElementHeader& h, Bytes payload, Bytes whole) {
        ids.push_back(h.id);
        // The third argument spans header and payload, so a visitor can copy an element unchanged
        // without building its header again.
        EXPECT_EQ(whole.size(), h.length + payload.size());
        return true;
    }));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{kTrackNumber, kVoid}));
    const auto accept = [](const ElementHeader&, Bytes, Bytes) { return true; };
    // With the last byte gone, the Void still states three bytes of payload but only two are left.
    EXPECT_FALSE(for_each_child(body.substr(0, body.size() - 1), accept));  // the last child overruns
    EXPECT_FALSE(for_each_child(bytes({0xEC, 0xFF}), accept));              // unknown size
    // A visitor that returns false makes the whole call answer false, so the caller cannot tell
    // its refusal from malformed data by the result alone.
    EXPECT_FALSE(for_each_child(body, [](const ElementHeader& h, Bytes, Bytes) { return h.id != kVoid; }));
}

}  // namespace
}  // namespace tarvio
