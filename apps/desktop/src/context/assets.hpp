#pragma once
// Serving the embedded interface: request path to file, decompressed on every request.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"

namespace tarvio::context {

struct ServedAsset {
    std::string path;  // the table entry that answered, e.g. "/index.html"
    std::string content_type;
    std::string bytes;
};

class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> inline_script_hashes);

    // Trailing "/" and percent-escapes removed, then the path, path + ".html", path + "/index.html",
    // and at last "/index.html" for every other path (the interface routes by itself).
    std::optional<ServedAsset> lookup(std::string_view request_path) const;

    const std::vector<std::string>& inline_script_hashes() const { return hashes_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::optional<ServedAsset> serve(const std::string& key) const;

    std::map<std::string, EmbeddedAsset, std::less<>> entries_;
    std::vector<std::string> hashes_;
};

// Percent-decoding with invalid UTF-8 replaced by U+FFFD.
std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view path);

}  // namespace tarvio::context
