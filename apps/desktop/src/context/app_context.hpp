#pragma once
// What the application is and how its window looks; built once at start from constants.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "context/permissions.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::context {

inline constexpr std::string_view APP_IDENTIFIER = "com.kovena.tarvio";
inline constexpr std::string_view APP_VERSION_TEXT = "0.1.6";

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    std::string text() const;
};

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build"; no leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppIdentity {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowSettings {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focus = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a Minisign public-key file; empty when the build set none
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    std::string product_name;
    std::string identifier;
    std::vector<WindowSettings> windows;
    UpdaterSettings updater;
    AppIdentity identity;
    WindowIcon icon;
    AssetTable assets;
    PermissionChecker permissions;
};

// Fails only when a constant does not parse (the version text).
Result<AppContext> build_app_context(AssetTable assets, std::string_view version_text = APP_VERSION_TEXT);

}  // namespace tarvio::context
