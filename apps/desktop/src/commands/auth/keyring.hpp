#pragma once
// The token pair as one secret in the Secret Service (libsecret), with a short time-out on
// every call so that a missing or silent bus never holds a command.
#include <optional>
#include <string>

#include "support/result.hpp"

namespace tarvio::auth::keyring {

// True when a session bus address is known; without one nothing is tried (no bus autolaunch).
bool session_bus_known();

// The stored secret, none when nothing is stored; an error when the keyring does not answer.
Result<std::optional<std::string>> lookup();
Result<void> store(const std::string& secret);
Result<void> clear();

}  // namespace tarvio::auth::keyring
