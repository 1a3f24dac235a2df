#pragma once
// A whole file read into memory the page's JavaScript engine already holds for it. Plain POSIX:
// the extension's WebKit glue lives apart (extension.cpp).
#include <cstddef>
#include <expected>
#include <string>

namespace tarvio::web_extension {

// Reads `size` bytes from the start of the open file (its offset is not used) into `data`. A
// file that has become shorter since it was opened, or a failed read, is an error, as the
// system's text ("Input/output error (os error 5)") or a sentence; never the end of the process.
std::expected<void, std::string> read_whole_file(int fd, void* data, std::size_t size);

// The system's text of an error number, as the core writes it.
std::string os_error_text(int errno_value);

}  // namespace tarvio::web_extension
