#pragma once
// The host's own commands, "plugin:{module}|{command}", that the page may call after the
// permission check: window controls, events, dialogs, restart, application information, and the
// desktop features (updates, uploads, combat-log reading, kept-aside data).
#include <memory>
#include <string>

#include "support/json_reader.hpp"

namespace tarvio::host {

struct Host;
class PendingAnswer;

// What every host command is: its arguments are always an object ({} when the page sent none).
using HostCommand = void (*)(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer);

// Runs the command of that name from the one table; a name the table lacks answers 501.
void run_host_command(Host& host, const std::string& name, const Json& args, std::shared_ptr<PendingAnswer> answer);

}  // namespace tarvio::host
