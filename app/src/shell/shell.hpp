#pragma once
// The desktop shell on GTK3 + WebKitGTK: the main window with its web view showing the embedded
// front end from the application's own origin, the command bridge from the page to the native
// side, the save dialog, navigation and download rules.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_config.hpp"
#include "bridge/bridge_core.hpp"
#include "util/result.hpp"

namespace core {
class App;
}

namespace shell {

// The application's own origin: a custom URI scheme served from the asset table.
inline constexpr std::string_view kScheme = "quild";
inline constexpr std::string_view kOrigin = "quild://localhost";

// What main assembles before the shell starts, in the order it registers it.
struct Builder {
    std::vector<std::string> plugins;  // registered plug-ins, in order
    core::App* app = nullptr;          // the application handle with its managed state
    std::function<util::Status(core::App&)> setup;  // the set-up hook
    bridge::CommandHandler commands;  // the application's command handler
};

// Writes one line to standard error and ends the process with exit status 101.
[[noreturn]] void fatal(std::string_view line);

// Opens the display and the window of the configuration, runs the set-up hook, loads the front end
// and runs the event loop until the window closes. Fatal start-up errors end the process (101).
int run(Builder builder, app_config::AppContext context);

}  // namespace shell
