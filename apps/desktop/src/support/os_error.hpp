#pragma once
// A system error as the messages show it: "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace tarvio {

std::string os_error_text(int errno_value);
// System and generic categories give the errno form; other categories their own message.
std::string os_error_text(const std::error_code& error);

}  // namespace tarvio
