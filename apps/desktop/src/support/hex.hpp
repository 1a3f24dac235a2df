#pragma once
// Hex text and secret comparison, by libsodium.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvio {

// Lower-case hex of the bytes.
std::string hex_text(const unsigned char* data, std::size_t size);
// Lower-case hex of this many random bytes (tokens, keys, boundaries).
std::string random_hex(std::size_t bytes);
// Equal length and bytes, in a time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace tarvio
