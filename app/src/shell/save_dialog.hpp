#pragma once
// The dialog plug-in's save dialog: the system's save-file chooser, shown without blocking the
// event loop; answers the chosen path (JSON text) or null when cancelled.
#include <gtk/gtk.h>

#include "bridge/bridge_core.hpp"

namespace shell {

// options: {"defaultPath": text, "filters": [{"name": text, "extensions": [text...]}], "title": text}
void show_save_dialog(GtkWindow* parent, const nlohmann::json& options, bridge::Reply reply);

}  // namespace shell
