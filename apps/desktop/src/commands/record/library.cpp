/*
 * Answers requests to list, describe, read and delete recordings and other local files. Most
 * commands that take a path ask page_file_path first, while read_recording_file and
 * delete_recording_file instead compare canonical paths with the current recording root. Text is
 * read whole into the answer under a size limit; logs, recordings and raw bytes go back as an open
 * descriptor with its size, to be read later. Failures travel as message texts in the Result.
 */
#include "commands/record/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/record/commands.hpp"
#include "commands/record/file_records.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/page_files.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/sidecar.hpp"
#include "commands/media/media_tools.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::record {
namespace fs = std::filesystem;

Json to_json(const LocalFileMetadata& metadata) {
    Json out{{"file_path", metadata.file_path},
             {"file_name", metadata.file_name},
             {"size_bytes", metadata.size_bytes},
             {"modified_at_epoch_ms", metadata.modified_at_epoch_ms}};
    // Unknown values are left out of the object instead of being written as null.
    if (metadata.started_at_iso) out["started_at_iso"] = *metadata.started_at_iso;
    if (metadata.duration_secs) out["duration_secs"] = *metadata.duration_secs;
    return out;
}

bool is_within(const fs::path& canonical_root, const fs::path& canonical_path) {
    // The root holds the path when the root's components run out before a difference is found.
    // With root /v/rec, the path /v/rec/a.mkv uses up the root and passes, while /v/recent/a.mkv
    // differs at the third component and fails, which a plain text prefix test would have let
    // through.
    auto [root_end, path_at] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical_path.begin(),
                                             canonical_path.end());
    return root_end == canonical_root.end();
}

namespace {

std::string file_name_or(const fs::path& path, const char* fallback) {
    std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return fallback;
    return name;
}

// Opens a file for a raw-bytes answer; the error is the system error's text.
Result<RawFile> open_for_streaming(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. The type is then
    // checked on the descriptor, so it is that of the file really opened even if the path is
    // replaced meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(os_error_text(EINVAL));
    // Only a regular file gets this far, so the flag has done its work and is taken off before the
    // descriptor is handed on.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return RawFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// The size of a regular file (links followed); the metadata commands' error otherwise.
Result<std::uint64_t> regular_file_size(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) return fail("Failed to read file metadata: " + os_error_text(ec));
    if (!fs::is_regular_file(status)) return fail("Selected path is not a file.");
    std::uint64_t size = fs::file_size(path, ec);
    if (ec) return fail("Failed to read file metadata: " + os_error_text(ec));
    return size;
}

// The size of a file the page names, when the page may use it and it is a regular file; the
// refusal otherwise.
Result<std::uint64_t> page_file_size(const std::string& file_path, RecorderState& state, CoreServices& services) {
    auto allowed = page_file_path(file_path, state, services);
    if (!allowed) return fail(allowed.error());
    return regular_file_size(fs::path(file_path));
}

}  // namespace

Result<Json> get_recent_recordings(RecorderState& state) {
    auto root = recorder_output_dir(state);
    if (!root) return fail(root.error());
    auto newest = state.recent_recordings.newest(fs::path(*root), recent_recordings_limit);
    if (!newest) return fail(newest.error());
    Json answer = Json::array();
    for (const RecentRecording& recording : *newest) answer.push_back(to_json(recording));
    return answer;
}

void warm_recent_recordings(RecorderState& state) {
    // A limit of 0 still walks and lists every folder, which is what fills the index, but
    // describes no recording. An error is dropped because the next real request walks again and
    // reports it.
    if (auto root = recorder_output_dir(state)) (void)state.recent_recordings.newest(fs::path(*root), 0);
}

Result<Json> get_file_metadata(const std::string& file_path, RecorderState& state, CoreServices& services) {
    auto size = page_file_size(file_path, state, services);
    if (!size) return fail(size.error());
    const fs::path path(file_path);

    std::error_code ec;
    // A modification time that cannot be read becomes 0 and does not fail the request, since the
    // size is already known.
    auto modified = fs::last_write_time(path, ec);
    std::int64_t modified_ms = ec ? 0 : epoch_ms(modified);
    LocalFileMetadata metadata{file_path, file_name_or(path, "video"), *size, modified_ms, {}, {}};
    if (auto sidecar = sidecar_for_path(path)) {
        metadata.started_at_iso = sidecar->started_at_iso;
        metadata.duration_secs = sidecar->duration_secs;
    }
    return to_json(metadata);
}

Result<Json> read_text_file(const std::string& file_path, RecorderState& state, CoreServices& services) {
    auto size = page_file_size(file_path, state, services);
    if (!size) return fail(size.error());
    const fs::path path(file_path);
    if (*size > text_import_limit_bytes) return fail("Selected text file is too large to import.");

    const auto read_failed = [&](int error) {
        return fail(fmt::format("Failed to read text file at {}: {}", path_text(path), os_error_text(error)));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return read_failed(errno);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_failed(errno);
        if (got == 0) break;
        // The file may have grown since its size was taken, so the limit is applied again to the
        // bytes really read. Exactly 268,435,456 bytes still pass; one more is refused before it
        // is added to the text.
        if (bytes.size() + static_cast<std::size_t>(got) > text_import_limit_bytes) {
            return fail("Selected text file is too large to import.");
        }
        if (bytes.empty()) bytes.reserve(static_cast<std::size_t>(*size));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Text in another encoding is still imported: bytes that are not valid UTF-8 go through
    // lossy_utf8 and are not refused.
    if (is_valid_utf8(bytes)) return Json(std::move(bytes));
    return Json(lossy_utf8(bytes));
}

Result<RawFile> open_log_file(const std::string& file_path, RecorderState& state, CoreServices& services) {
    auto size = page_file_size(file_path, state, services);
    if (!size) return fail(size.error());
    const fs::path path(file_path);
    constexpr const char* too_large = "Selected log file is too large to import (the limit is 4 GiB).";
    if (*size > log_stream_limit_bytes) return fail(too_large);
    auto file = open_for_streaming(path);
    if (!file) return fail(fmt::format("Failed to read text file at {}: {}", path_text(path), file.error()));
    if (file->size > log_stream_limit_bytes) return fail(too_large);  // grown since it was looked at
    return file;
}

Result<RawFile> read_file_bytes(const std::string& file_path, RecorderState& state, CoreServices& services) {
    auto allowed = page_file_path(file_path, state, services);
    if (!allowed) return fail(allowed.error());
    auto file = open_for_streaming(fs::path(file_path));
    if (!file) return fail(fmt::format("Failed to read {}: {}", file_path, file.error()));
    // Nothing has been read yet, so the wording for a later read error travels with the
    // descriptor.
    file->read_error_prefix = "Failed to read " + file_path;
    return file;
}

namespace {

// A capture in progress may not be read: no named file (the current one), or a file inside the
// running recording's folder. Finished files elsewhere under the root (saved clips, their upload
// copies, stopped recordings) stay readable while the buffer records.
Result<bool> is_in_progress(RecorderState& state, const std::optional<fs::path>& canonical_file) {
    auto running = refresh_child_state(state);
    if (!running) return fail(running.error());
    if (!*running) return false;
    if (!canonical_file) return true;
    auto folder = session_dir(state);
    if (!folder) return false;
    std::error_code ec;
    fs::path canonical_folder = fs::canonical(fs::path(*folder), ec);
    // Both sides are canonical, so a link into the session folder is recognised too. A session
    // folder that cannot be resolved counts as not holding the file.
    return !ec && is_within(canonical_folder, *canonical_file);
}

}  // namespace

// Only the current recording root counts here: a file elsewhere is refused even if it was picked
// in a dialog, unlike in read_file_bytes. Without a path the current recording is meant.
Result<RawFile> read_recording_file(const std::optional<std::string>& file_path, RecorderState& state, CoreServices&) {
    if (!file_path) {
        auto busy = is_in_progress(state, std::nullopt);
        if (!busy) return fail(busy.error());
        if (*busy) return fail("Cannot upload a recording while it is still in progress.");
    }
    auto root = recorder_output_dir(state);
    if (!root) return fail(root.error());

    std::string target;
    if (file_path) {
        target = *file_path;
    } else {
        auto current = state.current_file.get();
        if (!current) return fail("No recorded file is available to upload.");
        target = *current;
    }
    std::error_code ec;
    // Resolving links before the checks means that a link inside the root cannot lead to a file
    // outside it. The file must exist, or canonical fails.
    fs::path canonical_file = fs::canonical(fs::path(target), ec);
    if (ec) return fail(fmt::format("Failed to resolve recorded file at {}: {}", target, os_error_text(ec)));
    fs::path canonical_root_dir = fs::canonical(fs::path(*root), ec);
    if (ec) return fail("Failed to resolve output directory: " + os_error_text(ec));
    if (file_path) {
        // This check waits until the path is resolved, because it asks where the named file lies;
        // without a name the answer depends on the running capture alone and comes first.
        auto busy = is_in_progress(state, canonical_file);
        if (!busy) return fail(busy.error());
        if (*busy) return fail("Cannot upload a recording while it is still in progress.");
    }
    if (!is_within(canonical_root_dir, canonical_file)) {
        return fail("Selected file is outside the Tarvio recording directory.");
    }
    auto file = open_for_streaming(canonical_file);
    if (!file) {
        return fail(fmt::format("Failed to read recorded file at {}: {}", path_text(canonical_file), file.error()));
    }
    file->read_error_prefix = "Failed to read recorded file at " + path_text(canonical_file);
    return file;
}

namespace {
Result<Json> unlink_file(const fs::path& path, const std::string& shown) {
    // A file that is already gone counts as deleted, so repeating a request does no harm. unlink
    // does not remove folders, so a folder's path ends in the error below.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Json(nullptr);
    return fail(fmt::format("Failed to delete {}: {}", shown, os_error_text(errno)));
}
}  // namespace

Result<Json> delete_recording_file(const std::string& file_path, RecorderState& state, CoreServices&) {
    auto root = recorder_output_dir(state);
    if (!root) return fail(root.error());
    std::error_code ec;
    fs::path canonical_root_dir = fs::canonical(fs::path(*root), ec);
    if (ec) return fail("Failed to resolve output directory: " + os_error_text(ec));
    fs::path canonical_file = fs::canonical(fs::path(file_path), ec);
    // canonical fails for a file that no longer exists, and that is answered as done, just as in
    // unlink_file.
    if (ec) return Json(nullptr);
    if (!is_within(canonical_root_dir, canonical_file)) {
        return fail("Refusing to delete a file outside the Tarvio recording directory.");
    }
    // The path has its links followed, so for a link inside the root the target is deleted and the
    // link stays. delete_file removes the link itself.
    return unlink_file(canonical_file, path_text(canonical_file));
}

Result<Json> delete_file(const std::string& file_path, RecorderState& state, CoreServices& services) {
    // With Keep the rule judges the place of the link and not its target, matching what unlink
    // removes.
    auto allowed = page_file_path(file_path, state, services, LastComponent::Keep);
    if (!allowed) return fail(allowed.error());
    return unlink_file(fs::path(file_path), file_path);
}

}  // namespace tarvio::record
