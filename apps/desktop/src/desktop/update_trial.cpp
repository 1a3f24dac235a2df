#include "desktop/update_trial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "desktop/updater.hpp"
#include "support/atomic_write.hpp"
#include "support/hex.hpp"
#include "support/json.hpp"
#include "support/os_error.hpp"
#include "support/small_file.hpp"

namespace tarvio::desktop::updater {

namespace {

constexpr int FAILED_STARTS_BEFORE_ROLLBACK = 2;
constexpr std::size_t TOKEN_BYTES = 8;

// One start of the version on trial. The token tells its failure mark from that of an earlier
// process that had the same id.
struct Start {
    pid_t pid = 0;
    std::string token;  // empty for a start listed by an earlier build: it is never marked
};

struct Trial {
    std::string version;
    std::optional<std::string> previous_version;
    std::vector<Start> starts;
};

// This process's start on trial, kept where the crash handler can reach it: the failures file,
// open for appending, and the line that marks this start. Process-wide, since a signal handler
// has nothing else to reach; set only while the start is on trial.
struct StartMark {
    int fd = -1;
    char line[2 * TOKEN_BYTES + 2] = {};
    std::size_t length = 0;
};
StartMark this_start;

std::optional<Json> read_json_file(const std::filesystem::path& file) {
    auto text = read_small_file(file);
    if (!text || !*text) return std::nullopt;
    Json value = Json::parse(**text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> text_in(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

std::optional<Start> start_from(const Json& entry) {
    Start start;
    if (entry.is_number_integer()) {
        start.pid = entry.get<pid_t>();
    } else if (entry.is_object()) {
        auto pid = entry.find("pid");
        if (pid == entry.end() || !pid->is_number_integer()) return std::nullopt;
        start.pid = pid->get<pid_t>();
        start.token = text_in(entry, "token").value_or("");
    }
    if (start.pid <= 0) return std::nullopt;
    return start;
}

// A state file that is missing or unreadable is a trial of the running version with no starts yet.
Trial read_trial(const std::filesystem::path& executable, std::string_view running_version) {
    Trial trial{std::string(running_version), std::nullopt, {}};
    auto stored = read_json_file(trial_file(executable));
    if (!stored) return trial;
    trial.version = text_in(*stored, "version").value_or(trial.version);
    trial.previous_version = text_in(*stored, "previous_version");
    if (auto starts = stored->find("starts"); starts != stored->end() && starts->is_array())
        for (const Json& entry : *starts)
            if (auto start = start_from(entry)) trial.starts.push_back(*start);
    return trial;
}

Result<void> write_trial(const std::filesystem::path& executable, const Trial& trial) {
    Json starts = Json::array();
    for (const Start& start : trial.starts) starts.push_back(Json{{"pid", start.pid}, {"token", start.token}});
    Json state{{"version", trial.version},
               {"previous_version", trial.previous_version ? Json(*trial.previous_version) : Json(nullptr)},
               {"starts", std::move(starts)}};
    return write_file_atomically(trial_file(executable), state.dump() + "\n");
}

std::set<std::string> read_failed_tokens(const std::filesystem::path& executable) {
    std::set<std::string> tokens;
    auto text = read_small_file(failed_starts_file(executable));
    if (!text || !*text) return tokens;
    std::string_view rest = **text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty()) tokens.emplace(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return tokens;
}

bool process_is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool is_there(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void close_mark() {
    const int fd = std::exchange(this_start.fd, -1);
    if (fd >= 0) ::close(fd);
}

// From here on, a failure of this process is marked with this token.
Result<void> open_mark(const std::filesystem::path& executable, const std::string& token) {
    close_mark();
    if (token.size() + 1 > sizeof this_start.line) return fail("the start's token is too long");
    const int fd = ::open(failed_starts_file(executable).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    std::memcpy(this_start.line, token.data(), token.size());
    this_start.line[token.size()] = '\n';
    this_start.length = token.size() + 1;
    this_start.fd = fd;
    return {};
}

// A crash marks the start failed, then goes on to whatever would have handled the signal.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction crash_fallbacks[NSIG];

void on_crash(int signal_number) {
    mark_start_failed();
    ::sigaction(signal_number, &crash_fallbacks[signal_number], nullptr);
    ::raise(signal_number);  // delivered once this handler returns, if the fault itself does not come back first
}

void mark_failed_on_crash() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    // A stack of its own, so a crash from a stack overflow is marked too.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alternate{};
        alternate.ss_size = 64 * 1024;
        alternate.ss_sp = std::malloc(alternate.ss_size);
        if (alternate.ss_sp) ::sigaltstack(&alternate, nullptr);
    }
    for (int signal_number : CRASH_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = on_crash;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, &crash_fallbacks[signal_number]);
    }
}

void remove_trial_files(const std::filesystem::path& executable) {
    ::unlink(trial_file(executable).c_str());
    ::unlink(failed_starts_file(executable).c_str());
}

// Only a program of this machine's kind that may be run is put back in place.
Result<void> check_runnable(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return fail(program.string() + " is not an executable file");
    if (!check_executable_kind(program, "/proc/self/exe"))
        return fail(program.string() + " is not a program for this machine");
    return {};
}

Result<StartCheck> roll_back(const std::filesystem::path& executable, const Trial& trial) {
    const std::filesystem::path previous = previous_executable(executable);
    if (auto runnable = check_runnable(previous); !runnable)
        return fail("Version " + trial.version +
                    " failed to start twice, but the version before it was not put back: " + runnable.error() + ".");
    if (::rename(previous.c_str(), executable.c_str()) != 0)
        return fail("Version " + trial.version +
                    " failed to start twice, but the version before it could not be put "
                    "back: " +
                    os_error_text(errno));
    Json notice{{"failed_version", trial.version},
                {"restored_version", trial.previous_version ? Json(*trial.previous_version) : Json(nullptr)}};
    (void)write_file_atomically(rollback_notice_file(executable), notice.dump() + "\n");
    remove_trial_files(executable);
    return StartCheck::RolledBack;
}

}  // namespace

std::filesystem::path trial_file(const std::filesystem::path& executable) { return executable.string() + ".trial"; }

std::filesystem::path failed_starts_file(const std::filesystem::path& executable) {
    return executable.string() + ".trial-failed";
}

std::filesystem::path rollback_notice_file(const std::filesystem::path& executable) {
    return executable.string() + ".rolled-back";
}

Result<void> begin_trial(const std::filesystem::path& executable, std::string_view version,
                         std::string_view previous_version) {
    ::unlink(failed_starts_file(executable).c_str());  // marks of an earlier trial name none of this one's starts
    return write_trial(executable, Trial{std::string(version), std::string(previous_version), {}});
}

Result<StartCheck> check_update_at_start(const std::filesystem::path& executable, std::string_view running_version) {
    if (executable.empty()) return StartCheck::Continue;
    if (!is_there(previous_executable(executable))) {
        remove_trial_files(executable);  // left by a trial that ended part way
        return StartCheck::Continue;
    }
    Trial trial = read_trial(executable, running_version);
    const std::set<std::string> failed = read_failed_tokens(executable);
    // A start that failed stays counted; one still running may yet reach its page (a second
    // start while it starts is no failure); one that ended unmarked ended for reasons of its own.
    std::vector<Start> kept;
    int failures = 0;
    for (const Start& start : trial.starts) {
        if (start.pid == ::getpid()) continue;  // this process, before it started itself again in place
        const bool marked = !start.token.empty() && failed.contains(start.token);
        if (marked) ++failures;
        if (marked || process_is_running(start.pid)) kept.push_back(start);
    }
    if (failures >= FAILED_STARTS_BEFORE_ROLLBACK) return roll_back(executable, trial);

    const std::string token = random_hex(TOKEN_BYTES);
    trial.starts = std::move(kept);
    trial.starts.push_back(Start{::getpid(), token});
    if (auto written = write_trial(executable, trial); !written)
        return fail("Could not count this start of version " + trial.version + ": " + written.error());
    if (auto opened = open_mark(executable, token); !opened)
        return fail("Could not count this start of version " + trial.version + ": " + opened.error());
    mark_failed_on_crash();
    return StartCheck::Continue;
}

void forget_start(const std::filesystem::path& executable) {
    close_mark();
    if (executable.empty() || !is_there(previous_executable(executable))) return;
    Trial trial = read_trial(executable, "");
    const auto before = trial.starts.size();
    std::erase_if(trial.starts, [](const Start& start) { return start.pid == ::getpid(); });
    if (trial.starts.size() != before) (void)write_trial(executable, trial);
}

void mark_start_failed() {
    if (this_start.fd >= 0) (void)!::write(this_start.fd, this_start.line, this_start.length);
}

std::optional<RollbackNotice> confirm_start(const std::filesystem::path& executable) {
    close_mark();
    if (executable.empty()) return std::nullopt;
    // The kept executable first: trial files without it are dropped at the next start.
    ::unlink(previous_executable(executable).c_str());
    remove_trial_files(executable);
    auto stored = read_json_file(rollback_notice_file(executable));
    ::unlink(rollback_notice_file(executable).c_str());
    if (!stored) return std::nullopt;
    auto failed = text_in(*stored, "failed_version");
    if (!failed) return std::nullopt;
    return RollbackNotice{*failed, text_in(*stored, "restored_version")};
}

}  // namespace tarvio::desktop::updater
