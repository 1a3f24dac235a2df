/*
 * Decides whether the configured game runs by comparing its path with a process snapshot, and
 * reports the answer on request and as events. A request copies the settings, lists the processes
 * and hands both to game_process_status_in; the watcher coroutine repeats that check on a timer. A
 * looser check looks for a hint inside executable file names and needs no setting. The watcher
 * keeps references to the settings and services, so both must outlive it.
 */
#include "commands/game_process/process_status.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>

#include "commands/game_process/commands.hpp"
#include "support/text.hpp"

namespace tarvio::game {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds WATCH_INTERVAL{3};

// The path made canonical when the file system can, as lower-cased text for comparison.
std::string comparable_path(const fs::path& path) {
    std::error_code error;
    // Resolving links lets two different paths to one file compare equal. It fails for a path that
    // does not exist, and then the given text is compared.
    fs::path canonical = fs::canonical(path, error);
    return lower_unicode(path_text(error ? path : canonical));
}

boost::asio::awaitable<void> watch_game_process(SettingsState& settings, CoreServices& services,
                                                std::chrono::milliseconds interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    std::optional<bool> last_sent;  // unknown until the first check
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // Counts from the planned time and not from the end of the check, so slow checks do not
        // shift the rhythm. A tick that is already overdue fires at once.
        next += interval;
        try {
            GameProcessStatus status = game_process_status(settings);
            // An empty last_sent equals neither true nor false, so the first completed check goes
            // on to send. Later a changed pid alone is not sent, only a change of running.
            if (last_sent == status.running) continue;
            last_sent = status.running;
            services.events.emit(GAME_PROCESS_CHANGED_EVENT, to_json(status));
        } catch (...) {
            // A failed check or send is dropped; the next tick tries again.
        }
    }
}

}  // namespace

Json to_json(const GameProcessStatus& status) {
    return Json{{"running", status.running},
                {"pid", status.pid ? Json(*status.pid) : Json(nullptr)},
                {"configured", status.configured},
                {"process_path", status.process_path ? Json(*status.process_path) : Json(nullptr)}};
}

GameProcessStatus game_process_status_in(const std::optional<std::string>& configured,
                                         const std::vector<ProcessInfo>& processes) {
    if (!configured) return GameProcessStatus{};
    // The path is reported as configured, not in the form used for comparing.
    GameProcessStatus status{false, std::nullopt, true, configured};
    const std::string wanted = comparable_path(*configured);
    for (const ProcessInfo& process : processes) {
        if (!process.exe || comparable_path(*process.exe) != wanted) continue;
        status.running = true;
        status.pid = process.pid;
        break;
    }
    return status;
}

GameProcessStatus game_process_status(SettingsState& settings) {
    std::optional<std::string> configured = settings.snapshot().game_process_path;
    // Returns before the costly walk through /proc when there is nothing to look for.
    if (!configured) return GameProcessStatus{};
    return game_process_status_in(configured, list_processes());
}

bool any_process_named_like(std::string_view hint, const std::vector<ProcessInfo>& processes) {
    std::string wanted = lower_unicode(trim_unicode(hint));
    // An empty text is found in every name, so a blank hint would match any process with a
    // program.
    if (wanted.empty()) return false;
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& process) {
        if (!process.exe || !process.exe->has_filename()) return false;
        // A part of the name is enough: the hint " Game " becomes "game" and is found in
        // "MyGame.exe".
        return lower_unicode(path_text(process.exe->filename())).find(wanted) != std::string::npos;
    });
}

Json get_game_process_status(SettingsState& settings) { return to_json(game_process_status(settings)); }

Json is_game_process_running(const std::string& hint) {
    // Repeats the blank test of any_process_named_like so that a blank hint is answered without
    // listing processes.
    if (lower_unicode(trim_unicode(hint)).empty()) return false;
    return any_process_named_like(hint, list_processes());
}

void start_process_watcher(SettingsState& settings, CoreServices& services, std::chrono::milliseconds interval) {
    // Returns at once while the loop runs on the io context. Being detached, it leaves the caller
    // no handle to wait on.
    boost::asio::co_spawn(services.runtime.io(), watch_game_process(settings, services, interval),
                          boost::asio::detached);
}

void spawn_process_watcher(SettingsState& settings, CoreServices& services) {
    start_process_watcher(settings, services, WATCH_INTERVAL);
}

}  // namespace tarvio::game
