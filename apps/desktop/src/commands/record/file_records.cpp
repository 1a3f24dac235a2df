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
    if (path_parts.size() < root_parts.size() + 2) return std::nullopt;
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        if (root_parts[i] != path_parts[i]) return std::nullopt;
    }
    const std::string& name = path_parts[root_parts.size()];
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

Json recent_recording_json(const RecentRecording& recording) {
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
    if (extension.size() < 2 || extension.front() != '.') return false;
    extension.erase(0, 1);
    if (!is_valid_utf8(extension)) return false;
    for (std::string_view known : {"mp4", "mkv", "mov", "avi", "webm"}) {
        if (equals_ignoring_ascii_case(extension, known)) return true;
    }
    return false;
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
    if (ec) return fail(os_error_text(ec));
    return entries;
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

std::int64_t epoch_ms(fs::file_time_type time) {
    return epoch_ms(std::chrono::file_clock::to_sys(time));
}

Result<std::optional<RecentRecording>> recording_metadata(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || !is_supported_recording_file(path)) return std::optional<RecentRecording>{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));

    RecentRecording record;
    record.file_path = path_text(path);
    const std::string name = path.filename().native();
    record.file_name = (!name.empty() && is_valid_utf8(name)) ? name : "recording";
    record.session_name = session_name_of(root, path);
    record.size_bytes = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        record.modified_at_epoch_ms =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    }
    if (auto meta = sidecar_for_path(path)) {
        record.started_at_iso = meta->started_at_iso;
        record.duration_secs = meta->duration_secs;
    }
    return std::optional<RecentRecording>(std::move(record));
}

}  // namespace tarvio::record
