#pragma once
// What a core that was killed left in the recording root, put right at the next start: a
// recording folder whose capture no longer runs gets its sidecar finished from its segments,
// and the work files of a clip save that never finished go (a failed save, which keeps its
// parts and its "concat_error.txt" on purpose, is left as it is).
#include <filesystem>

namespace tarvio::record {

void recover_interrupted_work(const std::filesystem::path& root);

}  // namespace tarvio::record
