#pragma once
// The command table: matches a page call's name, decodes its arguments by key in table
// order, runs the implementing command (synchronous ones one at a time, in arrival order, on
// the command thread of their kind, asynchronous ones on the runtime) and answers exactly once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/core.hpp"
#include "support/json.hpp"
#include "support/raw_file.hpp"
#include "support/result.hpp"

namespace tarvio {

using Answer = std::variant<Json, RawFile>;
using Reply = Result<Answer>;
using Responder = std::function<void(Reply)>;

class Dispatcher {
public:
    explicit Dispatcher(Core& core);
    ~Dispatcher();  // finishes the queued synchronous commands, then stops the command threads
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is not one of the commands: the caller answers "Command {} not found".
    // Otherwise the responder is called exactly once, from a command thread or a runtime thread.
    bool dispatch(const std::string& name, Json args, Responder respond);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "Command {name} not found": the answer for a name that dispatch did not take.
std::string command_not_found_text(const std::string& name);

}  // namespace tarvio
