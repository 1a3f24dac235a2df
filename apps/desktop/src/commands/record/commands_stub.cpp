// Commands of the recording engine that are not built yet. Each module removes its entries
// from here as it implements them.
#include "commands/record/commands.hpp"
#include "support/not_built.hpp"

namespace tarvio::record {

Result<RecordingConfig> read_recording_config(const Json&) { return RecordingConfig{}; }

Result<Json> save_buffer(const SaveBufferArgs&, RecorderState&, CoreServices&) { return not_built("save_buffer"); }
Result<Json> get_recent_recordings(RecorderState&) { return not_built("get_recent_recordings"); }
Result<Json> get_file_metadata(const std::string&, RecorderState&, CoreServices&) {
    return not_built("get_file_metadata");
}
Result<Json> read_text_file(const std::string&, RecorderState&, CoreServices&) { return not_built("read_text_file"); }
Result<RawFile> read_file_bytes(const std::string&, RecorderState&, CoreServices&) {
    return not_built("read_file_bytes");
}
Result<RawFile> read_recording_file(const std::optional<std::string>&, RecorderState&, CoreServices&) {
    return not_built("read_recording_file");
}
Result<Json> delete_recording_file(const std::string&, RecorderState&, CoreServices&) {
    return not_built("delete_recording_file");
}
Result<Json> delete_file(const std::string&, RecorderState&, CoreServices&) { return not_built("delete_file"); }
Result<Json> get_recording_sources() { return not_built("get_recording_sources"); }
Result<Json> pick_recording_region() { return not_built("pick_recording_region"); }
Result<Json> export_clip(const std::string&, double, double, const std::string&, RecorderState&, CoreServices&) {
    return not_built("export_clip");
}
Result<Json> remux_to_mp4(const std::string&, RecorderState&, CoreServices&) { return not_built("remux_to_mp4"); }
Result<Json> transcode_for_upload(const std::string&, std::optional<std::uint8_t>, std::optional<std::uint32_t>,
                                  std::optional<std::uint32_t>, RecorderState&, CoreServices&) {
    return not_built("transcode_for_upload");
}

}  // namespace tarvio::record
