#pragma once
// The window's own dialogs in place of the browser's: the page's alert and confirm as modal GTK
// dialogs titled like the window, a context menu that keeps only the editing entries, and the
// notice for an address the desktop could not open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace shell {

class SelfTest;

// Connects the view's "script-dialog" and "context-menu" signals. The page's alert and confirm
// show as modal dialogs transient for `parent`, titled `title`, with the page's text; confirm
// answers true for OK and false for Cancel, Escape or closing. (The page uses no prompt; a prompt
// or a leave-page question would still get WebKit's own dialog.) The context menu keeps cut,
// copy, paste, delete and select all; a menu left without entries does not open. `self_test`
// (may be null) is told of every dialog and menu.
void attach_page_dialogs(WebKitWebView* view, GtkWindow* parent, const std::string& title, SelfTest* self_test);

// Hands `uri` to the desktop's default handler (the browser, for a web address) without waiting
// for it. When that fails, the failure is logged to standard error and the user is told in a
// modal dialog titled `title`, with the address in a read-only field, selected, to copy.
void open_on_desktop(GtkWindow* parent, const std::string& title, const std::string& uri, SelfTest* self_test);

}  // namespace shell
