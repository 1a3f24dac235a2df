/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly quit in stages. watch_end_signals routes them
 * through GLib to the main loop, end_at_once_on_next_signal replaces those handlers once the stop
 * is under way, and end_by_signal ends the process.
 */
#include "host/end_signals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.hpp"
#include "host/run.hpp"

namespace tarvio::host {

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

bool ignored_from_start(int signal_number) {
    struct sigaction current {};
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

struct SignalWatch {
    Host* host;
    int signal_number;
};

gboolean on_end_signal(gpointer data) {
    auto* watch = static_cast<SignalWatch*>(data);
    Host& host = *watch->host;
    // A signal that arrives during a quit leaves end_signal as that quit found it.
    if (!host.quitting) host.end_signal = watch->signal_number;
    quit_application(host);
    return G_SOURCE_CONTINUE;
}

void let_one_by(int) {}

}  // namespace

void watch_end_signals(Host& host) {
    for (int signal_number : END_SIGNALS) {
        if (ignored_from_start(signal_number)) continue;
        // Lives as long as the process: the sources are never removed.
        g_unix_signal_add(signal_number, on_end_signal, new SignalWatch{&host, signal_number});
    }
}

void end_at_once_on_next_signal(bool stop_asked_by_signal) {
    for (int signal_number : END_SIGNALS) {
        if (ignored_from_start(signal_number)) continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (stop_asked_by_signal) {
            action.sa_handler = SIG_DFL;
        } else {
            // A handler, not SIG_IGN: SA_RESETHAND acts when a handler runs, so an ignored signal
            // would stay ignored.
            action.sa_handler = let_one_by;
            action.sa_flags = SA_RESETHAND;  // the next one finds the default: the end
        }
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_by_signal(int signal_number) {
    // Death by a signal skips the usual flush at exit.
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Reached only if the raise did not end the process; SIGTERM (15) then gives 143.
    std::_Exit(128 + signal_number);
}

}  // namespace tarvio::host
