#pragma once
// Sends a file from disk as the single part "file" of one multipart POST, reading it in small
// pieces while it goes out, so a recording of any size uploads without being held in memory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/raw_file.hpp"

namespace tarvio::desktop {

struct UploadPart {
    RawFile file;
    std::string file_name;
    std::string mime_type;
};

// The upload address's answer. status 0: no answer came (connection refused, dropped, bad address).
struct UploadAnswer {
    int status = 0;
    std::string status_text;
    std::string body;  // at most MAX_ANSWER_BYTES
};

inline constexpr std::size_t MAX_ANSWER_BYTES = 1024 * 1024;

// Called with the bytes of the request body written so far and the body's whole length.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// How long the upload address may accept no byte (or, once the body is sent, give no answer)
// before the send gives up with no answer; as long as the updater waits.
inline constexpr std::chrono::seconds UPLOAD_STALL_LIMIT{60};

// Blocking: run it off the main thread. Sends the Authorization header when one is given, and
// no header of its own besides the multipart content type and length. A transfer that stalls
// for stall_limit ends with no answer (status 0).
UploadAnswer post_file(const std::string& url, UploadPart part, const std::optional<std::string>& authorization,
                       const UploadProgress& progress, std::chrono::seconds stall_limit = UPLOAD_STALL_LIMIT);

// Addresses the page may have a file sent to: the service origin's, and loopback HTTP (which the
// page's own policy admits too). Nothing else, so a page cannot send a recording elsewhere.
bool is_admitted_upload_url(std::string_view url, std::string_view service_origin);

// The part's header and the closing boundary, with the file's bytes to go between them.
struct MultipartFrame {
    std::string content_type;
    std::string head;
    std::string tail;
};
MultipartFrame multipart_frame(std::string_view file_name, std::string_view mime_type, std::string_view boundary);

}  // namespace tarvio::desktop
