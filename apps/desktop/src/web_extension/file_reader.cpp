#include "web_extension/file_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarvio::web_extension {

namespace {

// Most of the time of reading a large file into fresh memory goes to the kernel's first touch of
// that memory, page by page: huge pages make that 512 times fewer faults (256 MiB read in about
// a third of the time on the machines measured).
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
// One read() call moves at most this much (the kernel's own cap is just under 2 GiB).
constexpr std::size_t READ_STEP = 64 * 1024 * 1024;

// Only a hint about how the memory is backed; its contents and its owner stay as they are.
void prefer_huge_pages(void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (begin + size) / HUGE_PAGE * HUGE_PAGE;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::string os_error_text(int errno_value) {
    char buffer[256];
    const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);  // GNU: may return its own text
    return std::string(text ? text : "Unknown error") + " (os error " + std::to_string(errno_value) + ")";
}

std::expected<void, std::string> read_whole_file(int fd, void* data, std::size_t size) {
    if (size == 0) return {};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    prefer_huge_pages(data, size);
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, bytes + done, std::min(size - done, READ_STEP), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(os_error_text(errno));
        if (got == 0) {
            return std::unexpected("the file became shorter while it was read (" + std::to_string(done) + " of " +
                                   std::to_string(size) + " bytes were there)");
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace tarvio::web_extension
