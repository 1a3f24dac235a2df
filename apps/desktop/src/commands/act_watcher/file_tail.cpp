#include "commands/act_watcher/file_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "commands/sources/segment_events.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"
#include "support/user_dirs.hpp"

namespace tarvio::game {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t READ_BUFFER_SIZE = 8192;
constexpr const char* WINE_ROAMING = "drive_c/users/steamuser/AppData/Roaming";
constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

bool is_network_log_name(const std::string& name) {
    return is_valid_utf8(name) && name.starts_with("Network_") && name.ends_with(".log");
}

// Removes every trailing carriage return and line feed.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Reads complete lines from a file descriptor through one buffer; a partial last line stays unread.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // A complete line with its line feed, none at the end of the complete lines, or an error.
    Result<std::optional<std::string_view>> next() {
        for (;;) {
            std::size_t newline = pending_.find('\n', scanned_);
            if (newline != std::string::npos) {
                line_.assign(pending_, 0, newline + 1);
                pending_.erase(0, newline + 1);
                scanned_ = 0;
                return std::optional<std::string_view>(line_);
            }
            scanned_ = pending_.size();
            if (at_end_) return std::optional<std::string_view>();
            char buffer[READ_BUFFER_SIZE];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error_text(errno));
            if (n == 0) at_end_ = true;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string pending_;
    std::string line_;
    std::size_t scanned_ = 0;
    bool at_end_ = false;
};

}  // namespace

fs::path act_logs(const fs::path& base) { return base / "Advanced Combat Tracker" / "FFXIVLogs"; }

std::vector<fs::path> candidate_act_log_dirs() {
    std::vector<fs::path> candidates;
    if (std::optional<fs::path> data = data_dir()) candidates.push_back(act_logs(*data));
    if (std::optional<fs::path> home = home_dir()) {
        candidates.push_back(act_logs(*home / ".xlcore/wineprefix" / WINE_ROAMING));
        candidates.push_back(act_logs(*home / ".steam/steam/steamapps/compatdata/39210/pfx" / WINE_ROAMING));
        candidates.push_back(act_logs(*home / ".local/share/Steam/steamapps/compatdata/39210/pfx" / WINE_ROAMING));
    }
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && is_valid_utf8(prefix)) candidates.push_back(act_logs(fs::path(prefix) / WINE_ROAMING));
    return candidates;
}

Result<std::optional<fs::path>> latest_network_log(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error == std::errc::no_such_file_or_directory) return std::optional<fs::path>();
    if (error) return fail("read_dir " + path_text(folder) + ": " + os_error_text(error));
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        if (!fs::is_regular_file(it->path(), entry_error)) continue;
        if (!is_network_log_name(it->path().filename().string())) continue;
        fs::file_time_type modified = fs::last_write_time(it->path(), entry_error);
        if (entry_error) continue;
        if (!newest || modified > newest_time) {
            newest = it->path();
            newest_time = modified;
        }
    }
    return newest;
}

std::optional<fs::path> default_act_log_dir() {
    for (const fs::path& candidate : candidate_act_log_dirs()) {
        Result<std::optional<fs::path>> log = latest_network_log(candidate);
        if (log && *log) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> effective_act_log_dir(SettingsState& settings) {
    std::optional<std::string> configured = settings.snapshot().act_log_dir;
    if (configured && !trim_unicode(*configured).empty()) return fs::path(*configured);
    return default_act_log_dir();
}

void FileTailState::reset() {
    file.reset();
    offset = 0;
    catching_up = false;
}

std::optional<std::string> FileTailState::tick(EventHub& events, const fs::path& folder, CombatDetector& detector,
                                               std::int64_t now_ms) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "ACT log dir does not exist: " + path_text(folder);
    Result<std::optional<fs::path>> newest = latest_network_log(folder);
    if (!newest) return newest.error();
    if (!*newest) return std::nullopt;

    if (!file || *file != **newest) {
        // A catch-up that never reached the end carries over to the newer file.
        catching_up = catching_up || !file || file->parent_path() != (*newest)->parent_path();
        file = **newest;
        offset = 0;
    }
    const std::string shown = path_text(*file);
    UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return "open " + shown + ": " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return "stat " + shown + ": " + os_error_text(errno);
    if (static_cast<std::uint64_t>(info.st_size) < offset) offset = 0;
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return "seek " + shown + ": " + os_error_text(errno);

    LineReader reader(fd.get());
    std::uint64_t consumed = 0;
    std::optional<std::string> message;
    for (;;) {
        Result<std::optional<std::string_view>> line = reader.next();
        if (!line) {
            // Lines fed so far stay consumed, so they are never fed twice.
            if (!message) message = "read " + shown + ": " + line.error();
            break;
        }
        if (!*line) {
            catching_up = false;
            break;
        }
        consumed += (*line)->size();
        std::string_view text = without_line_end(**line);
        if (!is_valid_utf8(text)) {
            // Skipped once and reported; the lines after it are read as usual.
            if (!message) message = "read " + shown + ": " + INVALID_UTF8_TEXT;
            continue;
        }
        if (catching_up) {
            detector.learn_zone(text);
        } else if (std::optional<DetectorEvent> event = detector.feed_line(text, now_ms)) {
            emit_detector_event(events, std::move(*event));
        }
    }
    offset += consumed;
    return message;
}

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> run_tail_tick(GameContext& context, CombatDetector& detector, std::int64_t now_ms) {
    std::optional<std::string> printed;
    {
        std::lock_guard lock(context.act.tail_mutex);
        FileTailState& tail = context.act.tail;
        if (std::optional<fs::path> folder = effective_act_log_dir(context.settings)) {
            std::optional<std::string> message = tail.tick(context.services.events, *folder, detector, now_ms);
            if (!message) {
                tail.last_message.reset();
            } else if (message != tail.last_message) {
                std::fprintf(stderr, "[act-watcher] %s\n", message->c_str());
                tail.last_message = message;
                printed = message;
            }
        } else {
            tail.reset();
        }
    }
    if (std::optional<DetectorEvent> event = detector.tick(now_ms)) {
        emit_detector_event(context.services.events, std::move(*event));
    }
    return printed;
}

boost::asio::awaitable<SourceRun> run_file_source(GameContext& context, CombatDetector& detector,
                                                  FileSourceTiming timing) {
    if (!effective_act_log_dir(context.settings)) co_return SourceRun::Unavailable;
    context.act.set(ActSourceKind::File, false);
    if (!timing.now_ms) timing.now_ms = wall_clock_ms;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + timing.window;
    while (std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(timing.interval);
        boost::system::error_code ignored;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        try {
            run_tail_tick(context, detector, timing.now_ms());
        } catch (...) {
            // The window never fails; a tick that threw is simply over.
        }
    }
    co_return SourceRun::Finished;
}

}  // namespace tarvio::game
