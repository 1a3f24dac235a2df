/*
 * Picks where captures are written and keeps those folders in order. The root comes from the
 * recorder state or falls back to the user's videos folder; under it sit a new folder for each
 * session and one reused buffer folder. A capture marks its folder as in use with an flock on the
 * folder itself, which capture_holds can probe. A timer on the runtime's io_context deletes buffer
 * files past their retention time, and a shared atomic flag tells it to stop.
 */
#include "commands/record/folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "commands/record/file_records.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"
#include "support/user_dirs.hpp"
#include "support/runtime.hpp"

namespace tarvio::record {

namespace fs = std::filesystem;

std::string default_output_dir() {
    // Without a configured videos folder: the XDG default "Videos" in the home folder.
    auto videos = videos_dir();
    if (!videos) {
        auto home = home_dir();
        if (!home) return "/tmp/tarvio";  // no home folder at all: nothing better to offer
        videos = *home / "Videos";
    }
    return path_text(*videos / "tarvio");
}

Result<std::string> recorder_output_dir(RecorderState& state) {
    if (auto root = state.output_dir.get()) return *root;
    return default_output_dir();
}

Result<fs::path> create_recording_session(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(os_error_text(ec));
    const std::string base = "recording_" + local_time_name(std::chrono::system_clock::now());
    // mkdir tests and claims the name in one step, so two sessions started in the same second
    // cannot end up sharing a folder. Only EEXIST moves on to the next suffix; another error, such
    // as a read-only drive, would not go away with a new name.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        fs::path folder = root / (attempt == 1 ? base : base + "_" + std::to_string(attempt));
        if (::mkdir(folder.c_str(), 0755) == 0) return folder;
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

Result<fs::path> buffer_dir_for(const fs::path& root) {
    fs::path folder = root / kBufferFolderName;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create buffer dir " + path_text(folder) + ": " + os_error_text(ec));
    return folder;
}

Result<UniqueFd> lock_capture_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("Failed to open " + path_text(folder) + ": " + os_error_text(errno));
    // The lock belongs to the open file description, so it lasts as long as the returned
    // descriptor or a duplicate of it stays open. LOCK_NB answers at once instead of waiting for
    // the other capture to end.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return fail("Another capture is still writing into " + path_text(folder));
        return fail("Failed to lock " + path_text(folder) + ": " + os_error_text(errno));
    }
    return fd;
}

bool capture_holds(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    // A shared lock is refused only while someone holds the exclusive one, so two probes do not
    // mistake each other for a capture. If the probe gets the lock, closing fd on return gives it
    // back.
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::optional<std::string> capture_folder_problem(const fs::path& folder) {
    const std::string name = path_text(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return "The recording folder " + name +
                   " is gone: it was removed, or the drive that held it is no longer there. Start again to record "
                   "into a new one, or choose another recordings folder.";
        }
        return "The recording folder " + name + " cannot be reached (" + os_error_text(errno) +
               "). Choose another recordings folder.";
    }
    if (!S_ISDIR(info.st_mode))
        return "The recording folder " + name + " is not a folder. Choose another recordings folder.";
    if (::access(folder.c_str(), W_OK) != 0) {
        return "The recording folder " + name + " cannot be written to (" + os_error_text(errno) +
               "). Make it writable, or choose another recordings folder.";
    }
    return std::nullopt;
}

void clear_buffer_dir(const fs::path& folder) {
    auto entries = folder_entries(folder);
    if (!entries) return;
    for (const fs::path& path : *entries) {
        const std::string name = path.filename().native();
        if ((is_valid_utf8(name) && equals_ignoring_ascii_case(name, kSegmentListName)) ||
            is_supported_recording_file(path))
            ::unlink(path.c_str());
    }
}

void prune_buffer_once(const fs::path& folder, std::chrono::system_clock::time_point cutoff) {
    const auto cutoff_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();
    auto entries = folder_entries(folder);
    if (!entries) return;
    for (const fs::path& path : *entries) {
        if (!is_supported_recording_file(path)) continue;
        struct stat st {};
        // lstat takes a link's own time, which fits the unlink below: that removes the link and
        // not its target.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Nanoseconds since 1970 fit 64 bits for only about 292 years either way, and a file may
        // carry a time beyond that, so the product is taken in 128 bits.
        const __int128 modified_ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (modified_ns < cutoff_ns) ::unlink(path.c_str());
    }
}

namespace {

// Keeps itself alive: the pending wait holds a shared_ptr to the task, so the task is freed once a
// tick returns without scheduling another.
struct RotationTask : std::enable_shared_from_this<RotationTask> {
    RotationTask(boost::asio::io_context& io, fs::path folder, std::uint64_t retention, StopFlag flag,
                 std::chrono::milliseconds period)
        : timer(io), folder(std::move(folder)), retention_secs(retention), flag(std::move(flag)), period(period) {}

    boost::asio::steady_timer timer;
    fs::path folder;
    std::uint64_t retention_secs;
    StopFlag flag;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point next_tick = std::chrono::steady_clock::now();

    // Ticks follow a fixed schedule; a late tick is followed at once by the missed ones.
    void schedule() {
        next_tick += period;
        timer.expires_at(next_tick);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->tick();
        });
    }

    void tick() {
        // The flag is read only here, so raising it takes effect at the next tick, up to one
        // period later.
        if (flag->load()) return;
        const auto now = std::chrono::system_clock::now();
        const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        // Without this guard a huge retention would turn negative in the cast: 2^64 - 1 becomes
        // -1, the cutoff lands one second in the future and the buffer's recordings are deleted. A
        // retention longer than the time since 1970 prunes nothing, but the ticks go on.
        if (since_epoch >= 0 && retention_secs <= static_cast<std::uint64_t>(since_epoch))
            prune_buffer_once(folder, now - std::chrono::seconds(static_cast<std::int64_t>(retention_secs)));
        schedule();
    }
};

}  // namespace

StopFlag spawn_buffer_rotation(Runtime& runtime, const fs::path& folder, std::uint64_t retention_secs,
                               std::chrono::milliseconds period) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto task = std::make_shared<RotationTask>(runtime.io(), folder, retention_secs, flag, period);
    // The first tick is the start itself; the first pass comes one period later.
    task->schedule();
    return flag;
}

void signal_buffer_rotation_stop(RecorderState& state) {
    if (StopFlag flag = state.buffer_rotation_stop.take()) flag->store(true, std::memory_order_seq_cst);
}

}  // namespace tarvio::record
