/*
 * Wraps libsodium for hex text, random bytes and comparison.
 */
#include "support/hex.hpp"

#include <sodium.h>

#include <vector>

namespace tarvio {

std::string hex_text(const unsigned char* data, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL, so 2 bytes need 5 characters; pop_back drops
    // the extra one.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), data, size);
    text.pop_back();
    return text;
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    return hex_text(random.data(), random.size());
}

bool secrets_equal(std::string_view a, std::string_view b) {
    // Lengths are compared first because sodium_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvio
