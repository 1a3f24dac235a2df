#pragma once
// Reading a host command's arguments: the one argument reader (CommandArgs), so a missing key or
// a value of the wrong type is refused in the same words as a core command's. A refusal is the
// page's mistake and answers status 400.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/pending_answer.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/result.hpp"

namespace tarvio::host {

// The value, or none after answering the refusal.
template <class T>
std::optional<T> or_refuse(Result<T> read, const std::shared_ptr<PendingAnswer>& answer) {
    if (read) return std::move(*read);
    answer->error(400, read.error());
    return std::nullopt;
}

// A text that may not be empty (an event name).
inline Result<std::string> read_nonempty_text(const Json& value) {
    auto text = json_reader::read_string(value);
    if (text && text->empty()) return json_reader::invalid_value(value, "a text that is not empty");
    return text;
}

}  // namespace tarvio::host
