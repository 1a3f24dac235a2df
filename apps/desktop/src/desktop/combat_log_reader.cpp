/*
 * Reads a log in pieces: each call takes up to one chunk at the stream's offset, moves the offset
 * on and returns the bytes as an in-memory file. The caller repeats this until the answer is
 * empty. A log of 10 MiB gives 4, 4 and 2 MiB, then the empty one.
 */
#include "desktop/combat_log_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/os_error.hpp"

namespace tarvio::desktop {

Result<RawFile> read_next_chunk(LogStream& stream) {
    std::lock_guard lock(stream.reading);
    // The min keeps the unsigned subtraction from wrapping if the offset is past the size.
    const std::uint64_t left = stream.file.size - std::min(stream.offset, stream.file.size);
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(left, LOG_CHUNK_BYTES)), '\0');
    std::size_t filled = 0;
    // pread may return fewer bytes than asked for, so it is repeated until the chunk is full.
    while (filled < bytes.size()) {
        ssize_t got = ::pread(stream.file.fd.get(), bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(stream.offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("Failed to read the log file: " + os_error_text(errno));
        if (got == 0) break;  // the file was cut short while it was read
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    // The offset moves only after the loop, so a failed read leaves it at the start of this chunk.
    stream.offset += filled;
    auto file = in_memory_file(bytes);
    if (!file) return fail("Failed to read the log file: " + os_error_text(errno));
    return std::move(*file);
}

}  // namespace tarvio::desktop
