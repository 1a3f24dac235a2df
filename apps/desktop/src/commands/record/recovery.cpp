/*
 * Sorts the real folders directly under the recording root into two paths: those inside "saved"
 * lose their leftover work files, and the others, except the buffer folder, get their sidecar
 * completed. It keeps no state in memory: files on disk say what happened, and locks tell live
 * work from dead. Nothing is reported to the caller; a folder that cannot be listed is skipped.
 */
#include "commands/record/recovery.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <string>
#include <system_error>

#include "commands/record/file_records.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/save_buffer.hpp"
#include "commands/record/sidecar.hpp"
#include "support/time_text.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::record {
namespace fs = std::filesystem;
namespace {

// symlink_status does not follow links, so a link to a folder is no folder here and the deletions
// below stay inside the root.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// The sidecar of a recording that never heard its end: finished from what its files say.
void finish_sidecar(const fs::path& folder) {
    if (capture_holds(folder)) return;
    auto meta = read_sidecar(folder);
    if (!meta || meta->ended_at_iso) return;
    auto recordings = list_recordings_in_session(folder);
    if (!recordings) return;
    const auto started = parse_rfc3339(meta->started_at_iso);
    // The end is the newest recording's last write (the list is newest first): started 10:00:00,
    // last written 10:05:30, gives 330 seconds. Without recordings it is the start itself, or now
    // when the start does not parse.
    std::chrono::system_clock::time_point ended = started.value_or(std::chrono::system_clock::now());
    if (!recordings->empty()) {
        ended = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(recordings->front().modified_at_epoch_ms));
    }
    meta->ended_at_iso = rfc3339_utc(ended);
    // An end before the start, as after a clock change, leaves the stored duration alone.
    if (started && ended >= *started) meta->duration_secs = std::chrono::duration<double>(ended - *started).count();
    meta->segment_count = recordings->size();
    (void)write_sidecar(folder, *meta);
}

// A hidden temporary file (".x.partial", ".x.partial.mkv", ".x.tmp-...") no writer holds.
bool is_abandoned_temporary(const fs::path& path, const std::string& name) {
    if (!name.starts_with(".") ||
        (name.find(".partial") == std::string::npos && name.find(".tmp-") == std::string::npos))
        return false;
    // O_NONBLOCK keeps a FIFO from stalling the open. A file that cannot be opened, such as a
    // symlink under O_NOFOLLOW, counts as abandoned too.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    return !fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

void remove_save_work(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder / kJoinErrorFileName, ec)) return;
    auto entries = folder_entries(folder);
    if (!entries) return;
    bool has_recording = false, removed = false;
    for (const fs::path& path : *entries) {
        const std::string name = path.filename().string();
        if (is_part_name(name) || name == kJoinListFileName || is_abandoned_temporary(path, name)) {
            // remove stands first so that an earlier success cannot short-circuit it away.
            removed = fs::remove(path, ec) || removed;
        } else if (is_supported_recording_file(path)) {
            has_recording = true;
        }
    }
    // Nothing came of that save: its sidecar describes no clip.
    if (removed && !has_recording) fs::remove_all(folder, ec);
}

}  // namespace

void recover_interrupted_work(const fs::path& root) {
    auto entries = folder_entries(root);
    if (!entries) return;
    for (const fs::path& path : *entries) {
        if (!is_folder(path)) continue;
        const std::string name = path.filename().string();
        if (name == kBufferFolderName) continue;
        if (name == "saved") {
            auto saves = folder_entries(path);
            if (!saves) continue;
            for (const fs::path& save : *saves) {
                if (is_folder(save)) remove_save_work(save);
            }
            continue;
        }
        finish_sidecar(path);
    }
}

}  // namespace tarvio::record
