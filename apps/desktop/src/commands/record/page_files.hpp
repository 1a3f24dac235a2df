#pragma once
// The one rule for which files the page may use: linking, playing, exporting, remuxing,
// transcoding, reading and uploading a file the page names all ask it.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/record/recorder_state.hpp"
#include "support/result.hpp"
#include "support/services.hpp"

namespace tarvio::record {

// How the last component of a path is judged: resolved like the rest (a file to read or
// write), or kept as it is (deleting a link deletes the link, so the link's own place counts).
enum class LastComponent { Resolve, Keep };

// The recording roots a page path may lie in: the configured one and the default one,
// each made canonical; a root that does not exist is left out.
std::vector<std::filesystem::path> recording_roots(RecorderState& state);

// A path from the page, allowed when it lies in a recording root, was picked in one of the
// host's dialogs or was written by the core. Answers the path made absolute with its links
// resolved (as far as it exists), or a message saying why it is refused.
Result<std::filesystem::path> page_file_path(const std::string& path, RecorderState& state, CoreServices& services,
                                             LastComponent last = LastComponent::Resolve);

// The rule for a file the page plays: allowed as above, and an existing regular file.
bool page_may_play(const std::filesystem::path& path, RecorderState& state, CoreServices& services);

}  // namespace tarvio::record
