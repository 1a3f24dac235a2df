/*
 * Moves bytes to open files in full, carrying on after short or interrupted transfers until all is
 * done or an error is returned. Memory goes out through write_all or write_pieces. RangeCopier
 * lets the kernel copy between files where it can and otherwise passes chunks through its buffer
 * to write_all. copy_whole_file opens both files and runs one copier over the size found at the
 * start.
 */
#include "commands/media/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::media {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Uses up the caller's vector: entries are changed in place as bytes go out, so it cannot be
// written a second time.
Result<void> write_pieces(int fd, std::vector<iovec>& pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        // writev refuses more than IOV_MAX pieces in one call, so longer lists go out in batches.
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, pieces.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return fail("the output took no more bytes");
        // Skips the pieces written in full and trims the one cut short. With pieces of 4 and 6
        // bytes and 7 written, the first is passed and the second keeps its last 3.
        auto left = static_cast<std::size_t>(n);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return {};
}

Result<void> RangeCopier::copy(int in, std::uint64_t offset, std::uint64_t length, int out) {
    auto from = static_cast<off_t>(offset);
    while (length > 0 && in_kernel_) {
        // The call advances from by itself, so the fallback loop continues exactly where the
        // kernel stopped. The output uses its own file position.
        ssize_t n = ::copy_file_range(in, &from, out, nullptr, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                      errno == EPERM)) {
            // These errors mean the kernel cannot copy between this pair of files. The flag stays
            // off, so later calls on the same copier go straight to the buffer.
            in_kernel_ = false;
            break;
        }
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return fail("a part ended while it was copied");
        length -= static_cast<std::uint64_t>(n);
    }
    while (length > 0) {
        // The 1 MiB buffer is made only when first needed and is reused by later calls.
        if (buffer_.empty()) buffer_.resize(1 << 20);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
        // pread leaves the input's file position alone, so one descriptor can serve several
        // ranges.
        ssize_t n = ::pread(in, buffer_.data(), want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return fail("a part ended while it was copied");
        if (auto written = write_all(out, std::string_view(buffer_.data(), static_cast<std::size_t>(n))); !written) {
            return written;
        }
        from += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> copy_whole_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    // Opened only after the source has passed its checks, because O_TRUNC empties an existing
    // target.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return fail(os_error_text(errno));
    RangeCopier copier;
    // The size is read once: bytes appended later are not copied, and a source that shrinks
    // meanwhile is an error.
    if (auto copied = copier.copy(in.get(), 0, static_cast<std::uint64_t>(info.st_size), out.get()); !copied) {
        return copied;
    }
    // Closed by hand because a late write error may appear only here. release gives up ownership
    // so that the descriptor is not closed twice.
    if (::close(out.release()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace tarvio::media
