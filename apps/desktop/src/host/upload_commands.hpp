#pragma once
// The page's upload commands: the host reads the file itself and streams it out, so the page
// never holds a recording's bytes.
#include <memory>

#include "support/json_reader.hpp"

namespace tarvio::host {

struct Host;
class PendingAnswer;

// "plugin:upload|check": {size_bytes} of a file the page may upload.
void check_upload(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);
// "plugin:upload|send": sends it to the service, with "upload-progress" events on the way.
void send_upload(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);

}  // namespace tarvio::host
