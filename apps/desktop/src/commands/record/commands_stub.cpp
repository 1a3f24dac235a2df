// Commands of the recording engine that are not built yet. Each module removes its entries
// from here as it implements them.
#include "commands/record/commands.hpp"
#include "support/not_built.hpp"

namespace tarvio::record {

Result<RecordingConfig> read_recording_config(const Json&) { return RecordingConfig{}; }

Result<Json> get_recording_sources() { return not_built("get_recording_sources"); }
Result<Json> pick_recording_region() { return not_built("pick_recording_region"); }

}  // namespace tarvio::record
