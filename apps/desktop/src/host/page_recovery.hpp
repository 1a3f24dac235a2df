#pragma once
// When the web process ends (a crash, a kill, too much memory), WebKit starts none by itself and
// the window stays blank. The host loads the page again, so the page's automatic clipping comes
// back with it; but a page whose process ends again soon after each reload is not reloaded in a
// loop: after a few quick ends in a row the host stops and says so in the window.
// The rule has no GTK in it, so a table of cases can test it.
#include <chrono>
#include <optional>

namespace tarvio::host {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    // An end this soon after a reload counts as quick.
    static constexpr Clock::duration QUICK = std::chrono::seconds(30);
    // Quick ends in a row after which the page is no longer loaded by itself.
    static constexpr int QUICK_ENDS_BEFORE_GIVING_UP = 3;

    enum class Answer {
        ReloadSamePage,  // the page the player was on
        LoadStartPage,   // it ended soon after a reload: the start page, in case that page ends it
        GiveUp,
    };

    // The web process ended at `now`.
    Answer page_ended(Clock::time_point now);
    // The player asked for the page again after the host gave up: counting starts afresh.
    void start_afresh(Clock::time_point now);

private:
    std::optional<Clock::time_point> reloaded_at_;
    int quick_ends_ = 0;
};

struct Host;

// The name of the web view in the window's stack; the message the host shows instead is another.
inline constexpr const char* PAGE_CHILD = "page";
// Loads the page again when its web process ends, by the rule above.
void watch_web_process(Host& host);

}  // namespace tarvio::host
