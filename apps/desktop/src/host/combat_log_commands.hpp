#pragma once
// The page's reading of a combat log for its import: it opens the file it picked, then asks for
// one chunk of raw bytes after another (desktop/combat_log_reader.hpp).
#include <memory>

#include "support/json_reader.hpp"

namespace tarvio::host {

struct Host;
class PendingAnswer;

// "plugin:log_stream|open": {stream_id, size_bytes}.
void open_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);
// "plugin:log_stream|read": the next chunk as raw bytes; an empty one is the end.
void read_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);
// "plugin:log_stream|close".
void close_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);

}  // namespace tarvio::host
