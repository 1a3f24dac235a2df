/*
 * Reads small files whole and renames aside what cannot be used. keep_aside_if_unreadable joins
 * the two: it looks at the path, reads it with read_small_file, puts the text to the caller's test
 * and passes what fails to keep_unreadable_file.
 */
#include "support/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/raw_file.hpp"

namespace tarvio {
namespace fs = std::filesystem;

Result<std::optional<std::string>> read_small_file(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK lets the open of a FIFO return with no writer there, and O_NOCTTY keeps a
    // terminal from becoming our controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(os_error_text(errno));
    }
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > limit) return fail("larger than the limit");
    // The size may change while it is read: never more than the limit.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The buffer has one spare byte: with a limit of 1048576, a file that grew while being read
    // can fill 1048577 and is refused.
    if (got > limit) return fail("larger than the limit");
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

Result<void> keep_unreadable_file(const fs::path& file) {
    for (int n = 1; n < 1000; ++n) {
        fs::path aside = file;
        aside += n == 1 ? ".invalid" : ".invalid." + std::to_string(n);
        std::error_code error;
        // symlink_status does not follow links, so a broken link also counts as a taken name;
        // rename would replace it.
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        fs::rename(file, aside, error);
        if (error) return fail(os_error_text(error));
        return {};
    }
    return fail("no free name to keep the unreadable file");
}

Result<void> keep_aside_if_unreadable(const fs::path& path, const std::function<bool(std::string_view)>& readable,
                                      AlsoKeepAside also) {
    std::error_code error;
    const fs::file_status there = fs::symlink_status(path, error);
    if (error || !fs::exists(there)) return {};
    const bool folders_and_links = also == AlsoKeepAside::FoldersAndBrokenLinks;
    if (fs::is_directory(there) && !folders_and_links) return {};
    // A folder let through above fails the regular-file check here, so it is moved by the same
    // path as an oversized file.
    auto text = read_small_file(path);
    if (text && *text && readable(**text)) return {};
    if (text && !*text && !folders_and_links) return {};  // a link to nothing
    // rename acts on a link itself, so its target stays where it is.
    return keep_unreadable_file(path);
}

}  // namespace tarvio
