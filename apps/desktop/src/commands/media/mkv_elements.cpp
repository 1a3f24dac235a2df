/*
 * Turns bytes into EBML values and back. On the reading side, read_element_header calls
 * read_varint once for the ID and again for the size, and bad input comes back as an empty
 * optional. On the writing side, uint_element and float_element make a body and element() puts the
 * ID and the body's size before it, with put_be setting the byte order throughout.
 */
#include "commands/media/mkv_elements.hpp"

#include <bit>

namespace tarvio::media::mkv {

std::optional<VarInt> read_varint(Bytes data, std::size_t max_length) {
    if (data.empty()) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(data[0]);
    if (lead == 0) return std::nullopt;
    // 0x40 has one leading zero bit, so the length is 2 and the mask 0x3F; bytes 40 02 read as 2.
    const std::size_t length = static_cast<std::size_t>(std::countl_zero(lead)) + 1;
    if (length > max_length || data.size() < length) return std::nullopt;
    // At length 8 the mask is 0: the first byte holds no value bits, and all_ones rests on the
    // other seven.
    const auto value_mask = static_cast<std::uint8_t>(0xFF >> length);
    VarInt read{.value = static_cast<std::uint64_t>(lead & value_mask),
                .length = length,
                .all_ones = (lead & value_mask) == value_mask};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        read.value = read.value << 8 | byte;
        read.all_ones = read.all_ones && byte == 0xFF;
    }
    return read;
}

void put_varint(std::string& out, std::uint64_t value, std::size_t length) {
    // 127 would be all ones in one byte, so it takes two, 40 7F; 126 still fits in one, as FE.
    if (length == 0) {
        length = 1;
        while (length < 8 && value >= (std::uint64_t{1} << (7 * length)) - 1) ++length;
    }
    // A length given by the caller must keep the value below the marker bit at 7 * length, or the
    // two would mix.
    put_be(out, value | (std::uint64_t{1} << (7 * length)), static_cast<int>(length));
}

std::optional<ElementHeader> read_element_header(Bytes data) {
    auto id = read_varint(data, 4);
    if (!id) return std::nullopt;
    auto size = read_varint(data.substr(id->length));
    if (!size) return std::nullopt;
    // An ID keeps its length marker.
    return ElementHeader{.id = static_cast<std::uint32_t>(id->value | (std::uint64_t{1} << (7 * id->length))),
                         .size = size->value,
                         .unknown_size = size->all_ones,
                         .length = id->length + size->length};
}

std::optional<std::uint64_t> read_uint(Bytes payload) {
    // A ninth byte would push the first one out of the 64 bits.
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
    put_be(out, id, bytes);
}

void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string id_bytes(std::uint32_t id) {
    std::string out;
    put_id(out, id);
    return out;
}

std::string element(std::uint32_t id, Bytes body) {
    std::string out;
    put_id(out, id);
    put_varint(out, body.size());
    out.append(body);
    return out;
}

std::string uint_element(std::uint32_t id, std::uint64_t value, int fixed_bytes) {
    int bytes = fixed_bytes;
    // 256 takes two bytes and 0 takes one; the limit of 8 is tested before the shift, which is
    // undefined at 64 bits.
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
    // Eight bytes whatever the value, so the element's length does not depend on it.
    put_be(body, std::bit_cast<std::uint64_t>(value), 8);
    return element(id, body);
}

}  // namespace tarvio::media::mkv
