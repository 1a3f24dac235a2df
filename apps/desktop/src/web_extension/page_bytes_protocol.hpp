#pragma once
// What the host and its web-process extension agree on for handing a file's bytes to the page.
// The host sends the message to the page's web process; the extension reads the file into
// memory and calls the page's entry for the call with one ArrayBuffer that the page may keep and
// hand on as it is (or an error text).
//
// The name carries a version: an executable updated on its own keeps working beside an older
// extension, which leaves the newer message unanswered, so the host falls back to its own path.

namespace tarvio::web_extension {

inline constexpr const char* FILE_BYTES_MESSAGE = "tarvio.file-bytes.2";
// (call id, name of the page's entry function, "Failed to read ...: " text, size in bytes); the
// open file is the one descriptor of the message's list.
inline constexpr const char* FILE_BYTES_PARAMETERS = "(ssst)";
// Bytes go only to a document of the application's own origin.
inline constexpr const char* APP_PAGE_PREFIX = "tarvio://localhost/";
// The folder the extension lies in, beside the executable in a build.
inline constexpr const char* BUILD_FOLDER = "web-extensions";
inline constexpr const char* MODULE_FILE = "tarvio-web-extension.so";

}  // namespace tarvio::web_extension
