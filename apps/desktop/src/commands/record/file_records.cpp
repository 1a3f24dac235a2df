/*
 * Decides which files count as recordings or as copies made from them, and builds the record the
 * interface gets for one recording. recording_metadata filters a path by file type and extension,
 * reads its status and hands size and time to describe_recording, which adds the session name and
 * the sidecar's times. For a folder, remux_source_stems must run over the names first, because
 * is_copy_made_by_the_core compares MP4 names with its result. Nothing here keeps state between
 * calls.
 */
#include "commands/record/file_records.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "commands/record/sidecar.hpp"
#include "support/text.hpp"
#include "support/os_error.hpp"

namespace tarvio::record {

namespace fs = std::filesystem;

namespace {

// Path components without the empty ones that trailing or doubled separators leave.
std::vector<std::string> components(const fs::path& path) {
    // "/rec//raid/" becomes "/", "rec", "raid". The split is purely textual: ".." parts stay and
    // links are not resolved.
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part.native());
    }
    return parts;
}

std::optional<std::string> session_name_of(const fs::path& root, const fs::path& path) {
    auto root_parts = components(root);
    auto path_parts = components(path);
    // Two parts beyond the root are needed, the session folder and something inside it. With root
    // "/rec", "/rec/raid/a.mp4" has four parts and gives "raid", while "/rec/a.mp4" has three and
    // gives none. Deeper files still give the first folder below the root.
    if (path_parts.size() < root_parts.size() + 2) return std::nullopt;
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        // Comparing whole parts keeps "/rec2/raid/a.mp4" from passing as a file under "/rec",
        // which a text prefix test would allow.
        if (root_parts[i] != path_parts[i]) return std::nullopt;
    }
    const std::string& name = path_parts[root_parts.size()];
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

Json to_json(const RecentRecording& recording) {
    Json object = Json::object();
    object["file_path"] = recording.file_path;
    object["file_name"] = recording.file_name;
    object["session_name"] = recording.session_name ? Json(*recording.session_name) : Json(nullptr);
    object["size_bytes"] = recording.size_bytes;
    object["modified_at_epoch_ms"] = recording.modified_at_epoch_ms;
    if (recording.started_at_iso) object["started_at_iso"] = *recording.started_at_iso;
    if (recording.duration_secs) object["duration_secs"] = *recording.duration_secs;
    return object;
}

bool is_supported_recording_file(const fs::path& path) {
    std::string extension = path.extension().native();
    // A name such as "clip." has the extension ".", and a name without one gives an empty text;
    // both stop here before the dot is removed.
    if (extension.size() < 2 || extension.front() != '.') return false;
    extension.erase(0, 1);
    if (!is_valid_utf8(extension)) return false;
    for (std::string_view known : {"mp4", "mkv", "mov", "avi", "webm"}) {
        if (equals_ignoring_ascii_case(extension, known)) return true;
    }
    return false;
}

std::set<std::string> remux_source_stems(const std::vector<std::string>& names) {
    std::set<std::string> stems;
    for (const std::string& name : names) {
        const fs::path path(name);
        const std::string extension = path.extension().string();
        // Only the extension ignores case; the stem keeps its own, so "Clip.mkv" does not claim
        // "clip.mp4".
        if (equals_ignoring_ascii_case(extension, ".mkv") || equals_ignoring_ascii_case(extension, ".avi"))
            stems.insert(path.stem().string());
    }
    return stems;
}

namespace {

constexpr std::string_view remux_extension = ".mp4";
constexpr std::string_view upload_copy_suffix = ".review.mp4";

// "clip" for "clip_2" .. "clip_9999": the names a remux takes when "clip.mp4" is someone else's.
std::optional<std::string> without_name_counter(const std::string& stem) {
    const std::size_t underscore = stem.rfind('_');
    // Only digits after the last underscore count, without a leading zero: "raid_boss_2" gives
    // "raid_boss", while "clip_", "clip_02" and "clip_2b" give none.
    if (underscore == std::string::npos || underscore + 1 == stem.size() || stem[underscore + 1] == '0')
        return std::nullopt;
    for (std::size_t i = underscore + 1; i < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    return stem.substr(0, underscore);
}

}  // namespace

bool is_copy_made_by_the_core(const std::string& folder_name, const std::string& file_name,
                              const std::set<std::string>& remux_stems) {
    // Tested first because a temporary file is a copy in any folder, whatever stems were
    // collected.
    if (file_name.starts_with('.') && file_name.find(".partial") != std::string::npos) return true;
    // The size test demands a name before the suffix, so a file called just ".review.mp4" does not
    // match.
    if (folder_name == "uploads" && file_name.size() > upload_copy_suffix.size() &&
        file_name.ends_with(upload_copy_suffix))
        return true;
    if (!file_name.ends_with(remux_extension) || remux_stems.empty()) return false;
    const std::string stem = file_name.substr(0, file_name.size() - remux_extension.size());
    // The full stem goes first so that "raid_2.mp4" is matched to its own source "raid_2.mkv";
    // only then is the counter dropped to look for "raid.mkv".
    if (remux_stems.contains(stem)) return true;
    auto counted = without_name_counter(stem);
    return counted && remux_stems.contains(*counted);
}

Result<std::vector<fs::path>> folder_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(os_error_text(ec));
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error_text(ec));
        entries.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop, so the
    // error has to be checked here or a partial listing would pass as complete.
    if (ec) return fail(os_error_text(ec));
    return entries;
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

std::int64_t epoch_ms(const struct timespec& time) {
    if (time.tv_sec < 0) return 0;
    // Nanoseconds are cut, not rounded: 1 s and 999,999,999 ns give 1999.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is measured.
std::int64_t epoch_ms(fs::file_time_type time) { return epoch_ms(std::chrono::file_clock::to_sys(time)); }

RecentRecording describe_recording(const fs::path& root, const fs::path& path, std::uint64_t size_bytes,
                                   std::int64_t modified_at_epoch_ms) {
    RecentRecording record;
    record.file_path = path_text(path);
    const std::string name = path.filename().native();
    // Keeps the name valid text for JSON; the fallback is a label, not a name to open the file by.
    record.file_name = (!name.empty() && is_valid_utf8(name)) ? name : "recording";
    record.session_name = session_name_of(root, path);
    record.size_bytes = size_bytes;
    record.modified_at_epoch_ms = modified_at_epoch_ms;
    // Without a sidecar both fields stay empty and to_json leaves them out.
    if (auto meta = sidecar_for_path(path)) {
        record.started_at_iso = meta->started_at_iso;
        record.duration_secs = meta->duration_secs;
    }
    return record;
}

Result<std::optional<RecentRecording>> recording_metadata(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    // With ec passed, a path that cannot be examined yields false rather than an exception, and so
    // ends as none, not as an error.
    if (!fs::is_regular_file(path, ec) || !is_supported_recording_file(path)) return std::optional<RecentRecording>{};
    struct stat st {};
    // One call supplies both size and time, so they describe the same moment. It fails if, for
    // example, the file vanished after the check above.
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));

    RecentRecording record = describe_recording(root, path, static_cast<std::uint64_t>(st.st_size),
                                                epoch_ms(st.st_mtim));
    return std::optional<RecentRecording>(std::move(record));
}

}  // namespace tarvio::record
