#include "support/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tarvio {
namespace {

std::string system_description(int errno_value) {
    char buffer[256];
    // GNU strerror_r: may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace

std::string os_error_text(int errno_value) {
    return fmt::format("{} (os error {})", system_description(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

}  // namespace tarvio
