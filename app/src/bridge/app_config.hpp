#pragma once
// The built-in application configuration: identity, the main window, the content security policy,
// plug-in settings and package information, read from the configuration compiled into the program.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/assets.hpp"
#include "bridge/permissions.hpp"
#include "util/result.hpp"

namespace app_config {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true, decorations = true;
    bool visible = true, focus = true, fullscreen = false, maximized = false, always_on_top = false;
};

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name;  // product name
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string identifier;
    std::string version;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    assets::CspDirectives csp;
    nlohmann::ordered_json plugins;  // settings handed to plug-ins
    std::vector<std::string> bundle_icons;
};

[[nodiscard]] util::Result<SemVer> parse_semver(std::string_view text);
[[nodiscard]] util::Result<AppConfig> parse_config(std::string_view json_text);

// Everything the shell is built from: the configuration, the embedded assets and the resolved
// permissions. Built once at start-up; read-only afterwards.
struct AppContext {
    AppConfig config;
    const assets::AssetTable* assets = nullptr;
    permissions::ResolvedTable permissions;
};

// From the data compiled into the program; an error text when any of it does not read.
[[nodiscard]] util::Result<AppContext> build_context();

}  // namespace app_config
