#include "web_extension/file_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace tarvio::web_extension {

namespace {

// Most of the time of reading a large file into fresh memory goes to the kernel's first touch of
// that memory, page by page. Huge pages make that 512 times fewer faults, and a few threads
// touch (and fill) their parts side by side.
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
constexpr std::size_t MIN_PART = 32 * 1024 * 1024;
constexpr unsigned MAX_PARTS = 4;
// One read() call moves at most this much (the kernel's own cap is just under 2 GiB).
constexpr std::size_t READ_STEP = 64 * 1024 * 1024;

// Only a hint about how the memory is backed; its contents and owner stay as they are.
void prefer_huge_pages(void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t last = (begin + size) / HUGE_PAGE * HUGE_PAGE;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

struct Part {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<int> error;         // errno of a failed read
    std::optional<std::size_t> ends;  // where the file ended, when before the part's end
};

void read_part(int fd, char* data, Part& part) {
    std::size_t done = 0;
    while (done < part.size) {
        const std::size_t at = part.offset + done;
        ssize_t got = ::pread(fd, data + at, std::min(part.size - done, READ_STEP), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            part.error = errno;
            return;
        }
        if (got == 0) {
            part.ends = at;
            return;
        }
        done += static_cast<std::size_t>(got);
    }
}

// Parts of whole huge pages, as many as the size and the processors allow.
std::vector<Part> parts_of(std::size_t size) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::clamp<std::size_t>(size / MIN_PART, 1, std::min(MAX_PARTS, processors));
    const std::size_t step = (size / count + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    std::vector<Part> parts;
    for (std::size_t offset = 0; offset < size; offset += step) parts.push_back({offset, std::min(step, size - offset)});
    return parts;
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
    std::vector<Part> parts = parts_of(size);
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        try {
            helpers.emplace_back(read_part, fd, bytes, std::ref(parts[i]));
        } catch (const std::system_error&) {  // no thread to be had: this one reads that part too
            read_part(fd, bytes, parts[i]);
        }
    }
    read_part(fd, bytes, parts[0]);
    for (std::thread& helper : helpers) helper.join();
    for (const Part& part : parts) {
        if (part.error) return std::unexpected(os_error_text(*part.error));
        if (part.ends) {
            return std::unexpected("the file became shorter while it was read (" + std::to_string(*part.ends) +
                                   " of " + std::to_string(size) + " bytes were there)");
        }
    }
    return {};
}

}  // namespace tarvio::web_extension
