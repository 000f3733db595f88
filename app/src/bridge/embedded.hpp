#pragma once
// Data files compiled into the program at build time (generated source).
#include <string_view>

namespace embedded {

std::string_view app_config_json();         // the built-in configuration
std::string_view capability_main_json();    // the main window's capability
std::string_view permission_catalog_json(); // the plug-ins' permission catalogues
std::string_view icon_32_png();             // application icon images
std::string_view icon_128_png();
std::string_view icon_256_png();

}  // namespace embedded
