#pragma once
// Local media for the page's <video> elements: a small HTTP server on 127.0.0.1 with a random
// port and a per-run random token in every path, serving byte ranges of the files the file rule
// admits. WebKitGTK's media player cannot read from the app's custom scheme, hence HTTP.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/core.hpp"
#include "support/raw_file.hpp"
#include "support/result.hpp"

namespace tarvio::desktop {

class MediaServer {
public:
    using FileRule = std::function<bool(const std::filesystem::path&)>;

    // Requests that carry an Origin header other than allowed_origin are refused. A one-time
    // offer not claimed within offer_lifetime is dropped and its file closed.
    MediaServer(FileRule rule, std::string allowed_origin,
                std::chrono::milliseconds offer_lifetime = std::chrono::minutes(2));
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    Result<void> start();
    void stop();
    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/TOKEN/"; a file's URL appends its percent-encoded absolute path.
    std::string url_prefix() const;
    std::string url_for(const std::filesystem::path& path) const;
    // A one-time URL from which the app page fetches these bytes (unclaimed ones expire).
    std::string offer_once(RawFile file);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The file rule of the media server: the page's file rule, for an existing regular file.
bool media_file_allowed(Core& core, const std::filesystem::path& path);

// "bytes=..." against a file size: {first, last} of a single satisfiable range.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
enum class RangeOutcome { whole, partial, unsatisfiable };
RangeOutcome parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range);

std::string percent_encode_component(std::string_view bytes);

}  // namespace tarvio::desktop
