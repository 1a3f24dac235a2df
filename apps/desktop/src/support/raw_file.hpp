#pragma once
// An open file handed back to the page as raw bytes; the host streams it, nothing holds it whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace tarvio {

struct RawFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    // How an error while the bytes are read out is told ("Failed to read {path}"); empty: generic.
    std::string read_error_prefix;
};

// The bytes in an anonymous in-memory file, for an answer that must leave as a file; none when
// the kernel refuses one.
std::optional<RawFile> in_memory_file(std::string_view bytes);

}  // namespace tarvio
