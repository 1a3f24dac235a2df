#pragma once
// A logout, Ctrl+C in a terminal or a plain kill: SIGTERM, SIGINT and SIGHUP end the application
// the way closing its window does (the capture is stopped and its files are finished), and then
// the process ends by that signal. GLib's signal sources bring the request to the main loop;
// no signal is blocked, so nothing of this reaches the programs the application starts (and the
// capture programs get every default disposition back at their start).
namespace tarvio::host {

struct Host;

// From now on the three signals ask the window to close; `host.end_signal` names the one that
// did. A signal that was ignored when the process started (under nohup) stays ignored.
void watch_end_signals(Host& host);
// Once the window loop has ended and the stop begins: another of these signals ends the process
// at once. When a closed window began the stop, the first signal is let by (it asks for what is
// already being done) and only a second one ends it.
void end_at_once_on_next_signal(bool stop_asked_by_signal);
// After the stop: ends the process by the signal that asked for it, as its parent expects.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace tarvio::host
