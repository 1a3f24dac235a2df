/*
 * Writes a hidden sibling of the target, then renames it into place. The fsync comes before the
 * rename, so the target's name never leads to content still unflushed. The first error is the one
 * returned, and the temporary file is then unlinked.
 */
#include "support/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "support/os_error.hpp"

namespace tarvio {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> temp_counter{0};

// Process 812 writing a.json first gets .a.json.tmp-812-0-0; the shared counter keeps its threads
// apart. Staying in the target's folder keeps the rename within one filesystem.
fs::path temp_name_for(const fs::path& target, unsigned attempt) {
    std::string name = fmt::format(".{}.tmp-{}-{}-{}", target.filename().native(), ::getpid(),
                                   temp_counter.fetch_add(1), attempt);
    return target.parent_path() / name;
}

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A write may be partial: 3 of 10 bytes taken leaves 7 for the next turn.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename itself durable; a failure here loses nothing, so it is not reported.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<void> write_file_atomically(const fs::path& target, std::string_view content, mode_t mode) {
    fs::path temp;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_name_for(target, attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken leads to another attempt.
        if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    if (fd < 0) return fail(os_error_text(EEXIST));

    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
    // Closes even after a failed write, but never overwrites an earlier error.
    if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error_text(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_folder(target.parent_path());
    return {};
}

}  // namespace tarvio
