/*
 * Copies bytes into an anonymous memory file, continuing after interruptions and partial writes; a
 * failed write gives no file.
 */
#include "support/raw_file.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace tarvio {

std::optional<RawFile> in_memory_file(std::string_view bytes) {
    UniqueFd fd(::memfd_create("tarvio-answer", MFD_CLOEXEC));
    if (!fd) return std::nullopt;
    for (size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        written += static_cast<size_t>(n);
    }
    // Writing has left the file offset at bytes.size(), not at the start.
    return RawFile{std::move(fd), bytes.size()};
}

}  // namespace tarvio
