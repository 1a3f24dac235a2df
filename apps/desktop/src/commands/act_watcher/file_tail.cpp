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

namespace {

struct NetworkLog {
    fs::path path;
    fs::file_time_type modified;
};

// The folder's "Network_*.log" files in listing order; none when the folder is missing.
Result<std::vector<NetworkLog>> network_logs(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error == std::errc::no_such_file_or_directory) return std::vector<NetworkLog>();
    if (error) return fail("read_dir " + path_text(folder) + ": " + os_error_text(error));
    std::vector<NetworkLog> logs;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        if (!fs::is_regular_file(it->path(), entry_error)) continue;
        if (!is_network_log_name(it->path().filename().string())) continue;
        fs::file_time_type modified = fs::last_write_time(it->path(), entry_error);
        if (entry_error) continue;
        logs.push_back({it->path(), modified});
    }
    return logs;
}

// The newest of them; among equal times the one listed first.
std::optional<fs::path> newest_of(const std::vector<NetworkLog>& logs) {
    const NetworkLog* newest = nullptr;
    for (const NetworkLog& log : logs) {
        if (!newest || log.modified > newest->modified) newest = &log;
    }
    return newest ? std::optional<fs::path>(newest->path) : std::nullopt;
}

// Reads `count` bytes at `at`; false on a failure or a short read.
bool read_at(int fd, char* buffer, std::size_t count, std::uint64_t at) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Just past the file's last line feed: the end of its complete lines (0 when it has none).
std::optional<std::uint64_t> complete_lines_end(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    char buffer[READ_BUFFER_SIZE];
    for (auto end = static_cast<std::uint64_t>(info.st_size); end > 0;) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof buffer));
        if (!read_at(fd.get(), buffer, chunk, end - chunk)) return std::nullopt;
        for (std::size_t i = chunk; i-- > 0;) {
            if (buffer[i] == '\n') return end - chunk + i + 1;
        }
        end -= chunk;
    }
    return 0;
}

// The file's line as the feed sent it: the same text, or the text and further fields (the
// file's lines may carry a trailing field the feed leaves out).
bool is_same_line(std::string_view file_line, std::string_view fed) {
    if (!file_line.starts_with(fed)) return false;
    return file_line.size() == fed.size() || file_line[fed.size()] == '|';
}

// How far around the feed's stopping point its last line is looked for: the log file may
// trail the feed, or run ahead of it, by a few lines.
constexpr std::uint64_t FEED_LINE_SEARCH = 1 << 20;

// Just past the last complete line near `around` that is the feed's line `fed`.
std::optional<std::uint64_t> end_of_fed_line(const fs::path& path, std::uint64_t around, std::string_view fed) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    const std::uint64_t from = around > FEED_LINE_SEARCH ? around - FEED_LINE_SEARCH : 0;
    const std::uint64_t to = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size),
                                                     around + FEED_LINE_SEARCH);
    if (to <= from) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    if (!read_at(fd.get(), bytes.data(), bytes.size(), from)) return std::nullopt;
    std::string_view rest = bytes;
    std::uint64_t at = from;
    if (from > 0) {  // the search begins inside a line: skip to the next one
        std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(newline + 1);
        at += newline + 1;
    }
    std::optional<std::uint64_t> found;
    for (std::size_t newline; (newline = rest.find('\n')) != std::string_view::npos;) {
        at += newline + 1;
        if (is_same_line(without_line_end(rest.substr(0, newline + 1)), fed)) found = at;
        rest.remove_prefix(newline + 1);
    }
    return found;
}

}  // namespace

Result<std::optional<fs::path>> latest_network_log(const fs::path& folder) {
    Result<std::vector<NetworkLog>> logs = network_logs(folder);
    if (!logs) return fail(logs.error());
    return newest_of(*logs);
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

void FileTailState::feed_stopped(const fs::path& folder, const std::optional<std::string>& last_line) {
    if (!last_line) return;
    Result<std::vector<NetworkLog>> logs = network_logs(folder);
    if (!logs) return;
    for (const NetworkLog& log : *logs) {
        if (std::optional<std::uint64_t> end = complete_lines_end(log.path)) read_up_to[log.path] = *end;
    }
    std::optional<fs::path> newest = newest_of(*logs);
    if (!newest || !read_up_to.contains(*newest)) return;
    handover = FeedHandover{*newest, read_up_to[*newest], *last_line};
}

void FileTailState::take_over_from_feed() {
    FeedHandover from = std::move(*handover);
    handover.reset();
    if (std::optional<std::uint64_t> end = end_of_fed_line(from.log, from.read_up_to, from.last_line)) {
        read_up_to[from.log] = *end;
    }
    if (file) {
        if (auto known = read_up_to.find(*file); known != read_up_to.end()) offset = known->second;
    }
    catching_up = false;  // the feed has taught the detector the zone
}

void FileTailState::follow(const fs::path& newest) {
    if (file) read_up_to[*file] = offset;
    if (auto known = read_up_to.find(newest); known != read_up_to.end()) {
        file = newest;
        offset = known->second;
        catching_up = false;
        return;
    }
    const fs::path folder = newest.parent_path();
    if (!file || file->parent_path() != folder) {
        // Everything in a folder we begin to follow is from before.
        catching_up = true;
        count_logs_as_read(folder, newest);
    }
    // Otherwise a new log of the same folder: a catch-up that never reached the end carries over.
    file = newest;
    offset = 0;
}

void FileTailState::count_logs_as_read(const fs::path& folder, const fs::path& except) {
    Result<std::vector<NetworkLog>> logs = network_logs(folder);
    if (!logs) return;
    for (const NetworkLog& log : *logs) {
        if (log.path == except || read_up_to.contains(log.path)) continue;
        if (std::optional<std::uint64_t> end = complete_lines_end(log.path)) read_up_to[log.path] = *end;
    }
}

std::optional<std::string> FileTailState::tick(EventHub& events, const fs::path& folder, CombatDetector& detector,
                                               std::int64_t now_ms) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "ACT log dir does not exist: " + path_text(folder);
    Result<std::optional<fs::path>> newest = latest_network_log(folder);
    if (!newest) return newest.error();
    if (!*newest) return std::nullopt;

    if (handover) take_over_from_feed();
    if (!file || *file != **newest) follow(**newest);
    const std::string shown = path_text(*file);
    UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return "open " + shown + ": " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return "stat " + shown + ": " + os_error_text(errno);
    if (static_cast<std::uint64_t>(info.st_size) < offset) offset = 0;
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return "seek " + shown + ": " + os_error_text(errno);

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
    read_up_to[*file] = offset;
    return message;
}

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

struct TailRead {
    std::optional<std::string> printed;
    std::optional<fs::path> file;  // followed after the read
};

// Looks the folder up again and reads what is new (or forgets the file when no folder is
// found); prints a diagnostic that differs from the last one.
TailRead read_new_lines(GameContext& context, CombatDetector& detector, std::int64_t now_ms) {
    TailRead read;
    std::lock_guard lock(context.act.tail_mutex);
    FileTailState& tail = context.act.tail;
    if (std::optional<fs::path> folder = effective_act_log_dir(context.settings)) {
        std::optional<std::string> message = tail.tick(context.services.events, *folder, detector, now_ms);
        if (!message) {
            tail.last_message.reset();
        } else if (message != tail.last_message) {
            std::fprintf(stderr, "[act-watcher] %s\n", message->c_str());
            tail.last_message = message;
            read.printed = message;
        }
        // A file of another folder (the setting changed to a folder that is missing) is not
        // followed any more.
        if (tail.file && tail.file->parent_path() == (*folder / "log").parent_path()) read.file = tail.file;
    } else {
        tail.reset();
    }
    return read;
}

}  // namespace

std::optional<std::string> run_tail_tick(GameContext& context, CombatDetector& detector, std::int64_t now_ms) {
    TailRead read = read_new_lines(context, detector, now_ms);
    context.act.set_log_file(read.file);
    if (std::optional<DetectorEvent> event = detector.tick(now_ms)) {
        emit_detector_event(context.services.events, std::move(*event));
    }
    return read.printed;
}

void catch_up_before_feed(GameContext& context, CombatDetector& detector) {
    try {
        read_new_lines(context, detector, wall_clock_ms());
    } catch (...) {
        // The feed starts all the same.
    }
    context.act.set_log_file(std::nullopt);
}

void note_feed_stopped(GameContext& context, const std::optional<std::string>& last_line) {
    try {
        std::optional<fs::path> folder = effective_act_log_dir(context.settings);
        if (!folder) return;
        std::lock_guard lock(context.act.tail_mutex);
        context.act.tail.feed_stopped(*folder, last_line);
    } catch (...) {
        // The tail then carries on from its own place.
    }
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
