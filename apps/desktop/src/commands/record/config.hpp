#pragma once
// Capture settings that the interface sends with start_recording.
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::record {

struct RecordingConfig {
    // Fields and their defaults belong to the capture-configuration module.
};

// Reads the config argument by its rules; the error text becomes the argument error's detail.
Result<RecordingConfig> read_recording_config(const Json& value);

}  // namespace tarvio::record
