#pragma once
// The interface files compiled into the executable, Brotli-compressed, keyed by URL path.
#include <cstddef>
#include <span>
#include <string_view>

namespace tarvio::context {

struct EmbeddedAsset {
    std::string_view path;        // always begins with "/"
    std::string_view compressed;  // Brotli
    std::size_t plain_size;
};

// Defined by the generated table (tarvio-embed).
std::span<const EmbeddedAsset> embedded_assets();
// "sha256-..." of each inline script of index.html, for the content security policy.
std::span<const std::string_view> embedded_inline_script_hashes();

}  // namespace tarvio::context
