#include "web_extension/file_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvio::web_extension {

namespace {

// Most of the time of reading a large file into fresh memory goes to the kernel's first touch of
// that memory, page by page: huge pages make that 512 times fewer faults. On a virtual machine
// that hands freed memory back to its host, that first touch also waits for the host to back the
// memory again (1 ms per MiB and more, against 0.1 ms for the copy), and more threads do not shorten
// that wait: the host backs the memory at its own pace.
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
// One read() call moves at most this much (the kernel's own cap is just under 2 GiB).
constexpr std::size_t READ_STEP = 64 * 1024 * 1024;
// A large file is read in parts on threads of their own, so that first touch runs on several
// processors at once; a part is at least this large, so a small file takes one thread.
constexpr std::size_t PART_MIN = 32 * 1024 * 1024;
constexpr std::size_t PARTS_MAX = 4;

// Only a hint about how the memory is backed; its contents and its owner stay as they are.
void prefer_huge_pages(void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (begin + size) / HUGE_PAGE * HUGE_PAGE;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// One range of the file and how its reading went: `reached` is where it stopped (its end, or
// earlier where the file ended), `error` an errno value or 0.
struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t reached = 0;
    int error = 0;
};

void read_part(int fd, char* bytes, Part& part) {
    part.reached = part.begin;
    while (part.reached < part.end) {
        ssize_t got = ::pread(fd, bytes + part.reached, std::min(part.end - part.reached, READ_STEP),
                              static_cast<off_t>(part.reached));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            part.error = errno;
            return;
        }
        if (got == 0) return;  // the file ends here
        part.reached += static_cast<std::size_t>(got);
    }
}

// Parts of whole huge pages, the last one taking the rest.
std::vector<Part> plan_parts(std::size_t size) {
    const std::size_t count = std::clamp<std::size_t>(size / PART_MIN, 1, PARTS_MAX);
    const std::size_t length = (size / count + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    std::vector<Part> parts;
    for (std::size_t begin = 0; begin < size; begin += length) parts.push_back({begin, std::min(size, begin + length)});
    return parts;
}

// Every part but the first on a thread of its own, the first on this one; a part whose thread
// cannot be had is read here too.
void read_parts(int fd, char* bytes, std::vector<Part>& parts) {
    std::vector<std::thread> threads;
    std::vector<Part*> here = {&parts.front()};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        try {
            threads.emplace_back(read_part, fd, bytes, std::ref(parts[i]));
        } catch (const std::system_error&) {
            here.push_back(&parts[i]);
        }
    }
    for (Part* part : here) read_part(fd, bytes, *part);
    for (std::thread& thread : threads) thread.join();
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
    std::vector<Part> parts = plan_parts(size);
    read_parts(fd, static_cast<char*>(data), parts);
    for (const Part& part : parts)
        if (part.error != 0) return std::unexpected(os_error_text(part.error));
    // The first part cut short tells how much of the file was there.
    for (const Part& part : parts) {
        if (part.reached < part.end) {
            return std::unexpected("the file became shorter while it was read (" + std::to_string(part.reached) +
                                   " of " + std::to_string(size) + " bytes were there)");
        }
    }
    return {};
}

}  // namespace tarvio::web_extension
