#pragma once
// Events from the core to the page. Any thread may emit; the hub hands each event to the
// current sink (the window, or the command driver's printer) and remembers the last payload
// of every event name, so a page that starts listening late can still learn the current state.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace tarvio {

class EventHub {
public:
    using Sink = std::function<void(const std::string& name, const Json& payload)>;

    void set_sink(Sink sink);
    void emit(const std::string& name, const Json& payload);
    std::optional<Json> last_payload(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    Sink sink_;
    std::map<std::string, Json> last_;
};

}  // namespace tarvio
