#pragma once
// The recorder's managed state: capture child, paths, times, buffer mode; one lock per field.
namespace tarvio::record {

struct RecorderState {
    // Fields belong to the recorder module.
};

}  // namespace tarvio::record
