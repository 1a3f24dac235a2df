/*
 * Builds the one value that describes the application at start: identity, window, icon, updater
 * settings, assets and permissions. build_app_context parses the version text first and returns
 * its error before anything else is put together; the rest comes from constants and the asset
 * table it is given. The version parser cuts the text from the right, first the build part, then
 * the pre-release, then the three numbers. Nothing here keeps state between calls.
 */
#include "context/app_context.hpp"

#include <cctype>
#include <charconv>

#ifndef TARVIO_UPDATE_ENDPOINT
#define TARVIO_UPDATE_ENDPOINT "https://updates.tarvio.app/latest.json"
#endif
#ifndef TARVIO_UPDATE_PUBKEY
#define TARVIO_UPDATE_PUBKEY ""
#endif

namespace tarvio::context {

namespace {

// Reads one of the three numbers; whole is used only in the error text. from_chars skips no blanks
// and takes no sign for an unsigned value, so " 1" and "+1" are refused.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // "1x" stops before the end of the part, a value over 64 bits sets ec, and the size test lets
    // "0" pass but refuses "01".
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
        return fail("invalid version number in \"" + std::string(whole) + "\"");
    return value;
}

// Checks dot-separated identifiers of letters, digits and "-": "rc.1" passes, "rc..1" fails on the
// empty one in the middle.
bool is_identifier_list(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (dot == std::string_view::npos) return true;
        // After a trailing dot start equals the size, the next identifier is empty and the list is
        // refused.
        start = dot + 1;
    }
}

WindowSettings main_window_settings() {
    WindowSettings w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Tarvio";
    w.width = 1400;
    w.height = 900;
    w.decorations = false;
    return w;
}

WindowIcon amber_icon() {
    WindowIcon icon{32, 32, {}};
    icon.rgba.reserve(32 * 32 * 4);
    // One pixel is four bytes in the order red, green, blue, alpha, with 0xFF as fully opaque; 32
    // * 32 pixels fill the 4096 bytes reserved above.
    for (int i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {0xF5, 0x9E, 0x0B, 0xFF});
    return icon;
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The pre-release goes before the build part, the order parse_semantic_version expects, so
    // "1.2.3-rc.1+5" comes back unchanged after parsing.
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // The build part must be cut off first because it may contain "-" itself: "1.2.3+a-b" has the
    // build "a-b" and no pre-release.
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!is_identifier_list(v.build)) return fail("invalid build part in \"" + std::string(text) + "\"");
        core = core.substr(0, plus);
    }
    // Only the first dash splits, so "1.0.0-rc-1" gives the pre-release "rc-1".
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        if (!is_identifier_list(v.pre_release)) return fail("invalid pre-release in \"" + std::string(text) + "\"");
        core = core.substr(0, dash);
    }
    size_t d1 = core.find('.');
    // Without a first dot d2 takes npos as well, so the one check below covers both missing dots.
    size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    auto major = parse_number(core.substr(0, d1), text);
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
    auto patch = parse_number(core.substr(d2 + 1), text);
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

Result<AppContext> build_app_context(AssetTable assets, std::string_view version_text) {
    auto version = parse_semantic_version(version_text);
    if (!version) return fail("the application version does not parse: " + version.error());
    return AppContext{
        .product_name = "Tarvio",
        .identifier = std::string(APP_IDENTIFIER),
        .windows = {main_window_settings()},
        .updater = {{TARVIO_UPDATE_ENDPOINT}, TARVIO_UPDATE_PUBKEY},
        .identity = {"Tarvio", *version, "Kovena", "Tarvio - Multi-perspective gameplay recording and review",
                     "tarvio-desktop"},
        .icon = amber_icon(),
        .assets = std::move(assets),
        .permissions = main_window_permissions(),
    };
}

}  // namespace tarvio::context
