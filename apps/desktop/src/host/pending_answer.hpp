#pragma once
// A page request that reached the channel, answered exactly once on the main thread: JSON, an
// error with its status, or raw bytes (handed to the page's web process, or offered once on the
// media server). One dropped unanswered answers 500. Implemented in page_channel.cpp.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "lib/dispatch.hpp"
#include "support/json.hpp"
#include "support/raw_file.hpp"

namespace tarvio::host {

struct Host;

// Answer type that names a one-time loopback URL holding the raw bytes.
inline constexpr const char* BYTES_URL_TYPE = "application/x-tarvio-bytes-url";
// The same for a large JSON answer.
inline constexpr const char* JSON_URL_TYPE = "application/x-tarvio-json-url";
// Answer type that says the web extension delivers the raw bytes to the call itself.
inline constexpr const char* BYTES_IN_PAGE_TYPE = "application/x-tarvio-bytes-in-page";

class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // With the host, raw bytes go to the page through the web extension or over loopback HTTP
    // (the scheme reads small chunks); a command's answer is then held by a shared_ptr.
    explicit PendingAnswer(WebKitURISchemeRequest* request, Host* host = nullptr)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), host_(host) {}
    ~PendingAnswer();
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void json(const Json& value);
    void raw(RawFile file);
    void error(int status, const std::string& message);
    void reply(Reply reply);

private:
    void finish(GInputStream* stream, gint64 size, int status, const char* content_type);
    void raw_over_loopback(RawFile file);
    WebKitURISchemeRequest* request_;
    Host* host_;
    bool done_ = false;
};

}  // namespace tarvio::host
