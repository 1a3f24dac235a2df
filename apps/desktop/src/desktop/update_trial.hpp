#pragma once
// An installed update is on trial until its page has started once: the previous executable
// stays beside it, and a version that fails twice gives way to it at the next start.
//
// Only failures that are the version's own count against it: a crash, a context that cannot be
// built, or a start that reached its window and then ended before its page confirmed. A start
// that found no display, handed over to a running instance, or was ended by a signal (a logout,
// a kill) says nothing about the version and is not counted.
//
// Files beside the executable: "<executable>.trial" holds the version on trial, the one before
// it and the starts that have not reached their page (each by process id and a token of its
// own); "<executable>.trial-failed" lists, one a line, the tokens of starts that failed;
// "<executable>.rolled-back" keeps the news of a roll-back for the page of the version put back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tarvio::desktop::updater {

std::filesystem::path trial_file(const std::filesystem::path& executable);
std::filesystem::path failed_starts_file(const std::filesystem::path& executable);
std::filesystem::path rollback_notice_file(const std::filesystem::path& executable);

// Written by the install once the new executable is in place: a trial with no starts yet.
Result<void> begin_trial(const std::filesystem::path& executable, std::string_view version,
                         std::string_view previous_version);

struct RollbackNotice {
    std::string failed_version;
    std::optional<std::string> restored_version;  // none when the install did not record it
};

enum class StartCheck { Continue, RolledBack };
// First thing at every start, before the window: notes this start of a version on trial (from
// here on a crash of this process marks it failed), or, after two failed starts, renames the
// previous executable back into place (the caller then starts it in place). The error says why
// a start could not be counted, or why a due roll-back could not be made.
Result<StartCheck> check_update_at_start(const std::filesystem::path& executable, std::string_view running_version);
// This start ends for a reason that is not the version's own (no display, a hand-over to the
// running instance, a signal): it is not counted.
void forget_start(const std::filesystem::path& executable);
// This start failed (its context, or an end before its page confirmed); a no-op when the start
// is not on trial or its page has confirmed. Safe to call from a signal handler.
void mark_start_failed();
// The page has started: the version on trial is kept (the previous executable goes), and the
// notice of a roll-back is handed over, once.
std::optional<RollbackNotice> confirm_start(const std::filesystem::path& executable);

}  // namespace tarvio::desktop::updater
