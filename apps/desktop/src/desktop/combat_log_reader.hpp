#pragma once
// Reading a combat log for the page's import, one chunk of raw bytes after another, so neither
// side ever holds the whole log and the page reads no faster than it parses.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "support/raw_file.hpp"
#include "support/result.hpp"

namespace tarvio::desktop {

inline constexpr std::size_t LOG_CHUNK_BYTES = 4u << 20;

// One log file the page reads, from its start to the size it had when it was opened.
struct LogStream {
    std::mutex reading;  // one chunk at a time, in order
    RawFile file;
    std::uint64_t offset = 0;
    bool opened = false;  // false while its file is being opened
};

// The next chunk of at most LOG_CHUNK_BYTES; an empty answer is the end. A file cut short while
// it is read ends early. Blocking: run it off the main thread. The error starts "Failed to read
// the log file: ".
Result<RawFile> read_next_chunk(LogStream& stream);

}  // namespace tarvio::desktop
