/*
 * Turns a request path into an embedded file with its content type. lookup cleans the path and
 * tries several keys through serve, which finds the entry and decompresses it anew on each call.
 * The constructor fills the table and the lookups only read it. The entries keep views of the
 * compressed data, so the storage behind the spans must outlive the table.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <cctype>

namespace tarvio::context {

namespace {

// The -1 for a character that is no hex digit lets percent_decode tell a broken escape from the
// value 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at the start of text, 0 when it is not one.
size_t utf8_sequence_length(std::string_view text) {
    // The text must not be empty, as the first byte is read at once. The cast keeps bytes from
    // 0x80 up from turning negative in the comparisons.
    auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = b(0);
    // The high bits of the lead byte give the length; a continuation byte such as 0x82 or a lead
    // from 0xF8 up gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    // 0xC0 and 0xC1 could only encode values below 0x80, which must be written as one byte.
    if (length == 2 && lead < 0xC2) return 0;
    if (length == 3) {
        unsigned cp = ((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        // Refuses values that fit in two bytes and the surrogate range, which UTF-8 does not
        // allow.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    }
    if (length == 4) {
        unsigned cp = ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        // Four bytes must give 0x10000 to 0x10FFFF: F4 90 80 80 comes to 0x110000 and is refused.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    }
    return length;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t n = utf8_sequence_length(bytes);
        // Only one byte is dropped for each failure, so reading resumes at the very next byte. A
        // cut sequence E2 82 at the end gives two replacement characters.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed, size_t plain_size) {
    std::string out(plain_size, '\0');
    // Passes the room in the buffer to the decoder and comes back as the number of bytes written.
    // The comparison with plain_size refuses data that decodes to fewer bytes, which would
    // otherwise end in zero bytes.
    size_t decoded = plain_size;
    if (BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &decoded,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != plain_size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%"; "%4" at the end and "%zz" are kept as they
        // stand.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, which is "/". Adding 2 here and 1 in the loop
                // header steps over the whole escape.
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // UTF-8 is checked only after all escapes are decoded, since one character may be spread over
    // several, as in "%C3%A9".
    return lossy_utf8(bytes);
}

std::string content_type_for(std::string_view path) {
    static const std::map<std::string_view, std::string_view> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
    };
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/v1.2/readme" counts as having no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    // The keys of the map are lower case, so ".PNG" has to be lowered to find its type.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = types.find(ext);
    return std::string(it == types.end() ? "application/octet-stream" : it->second);
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> hashes) {
    // emplace leaves an existing key alone, so the first of two assets with the same path stays.
    for (const EmbeddedAsset& asset : assets)
        if (!asset.path.empty()) entries_.emplace(std::string(asset.path), asset);
    for (std::string_view hash : hashes)
        if (!hash.empty()) hashes_.emplace_back(hash);
}

std::optional<ServedAsset> AssetTable::serve(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    auto bytes = brotli_decompress(it->second.compressed, it->second.plain_size);
    // Data that does not decompress is answered like a missing entry, so lookup goes on to its
    // next key.
    if (!bytes) return std::nullopt;
    return ServedAsset{key, content_type_for(key), std::move(*bytes)};
}

std::optional<ServedAsset> AssetTable::lookup(std::string_view request_path) const {
    std::string_view raw = request_path;
    // One trailing slash is cut before decoding, so an escaped "%2F" at the end is kept as part of
    // the path.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    // "/" ends up empty here and becomes the start page. "/raids/" becomes "raids" and tries
    // "/raids", "/raids.html" and "/raids/index.html" in that order.
    if (path.empty()) path = "index.html";
    for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
        if (auto found = serve(key)) return found;
    // The answer is empty only when the start page itself is absent from the table or does not
    // decompress.
    return serve("/index.html");
}

}  // namespace tarvio::context
