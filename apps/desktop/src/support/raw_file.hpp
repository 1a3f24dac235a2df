#pragma once
// An open file handed back to the page as raw bytes; the host streams it, nothing holds it whole.
#include <cstdint>

#include "support/unique_fd.hpp"

namespace tarvio {

struct RawFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

}  // namespace tarvio
