/*
 * Replaces WebKit's own page dialogs and context menu with the window's. The page's alert and
 * confirm become modal GTK message dialogs, the context menu is cut down to its editing entries,
 * and a desktop launch that fails becomes a warning dialog showing the address to copy.
 * attach_page_dialogs gives one heap PageDialogs to both view signals, and the script-dialog
 * connection frees it when that connection goes. open_on_desktop starts an asynchronous launch
 * whose OpenCall holds a reference to the parent window until on_opened ends. With a SelfTest,
 * each dialog reports its layout when mapped, and each context menu reports which entries it kept
 * and dropped.
 */
#include "shell/dialogs.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/self_test.hpp"

namespace shell {
namespace {

// State shared by the script-dialog and context-menu handlers of one view. parent and title are
// used for every alert and confirm; self_test may be null, and then nothing is reported.
struct PageDialogs {
    GtkWindow* parent;
    std::string title;
    SelfTest* self_test;
};

// --- What a test driving the display needs to know of a dialog -----------------------------------

std::string without_mnemonic(std::string_view label) {
    // Removes every underscore, so the mnemonic label "_Cancel" reports as "Cancel".
    std::string out;
    for (char c : label)
        if (c != '_') out.push_back(c);
    return out;
}

// On the dialog's mapping: its title, kind, texts, and each button's label with its centre in
// screen coordinates, so the test can click it through the display.
struct DialogReport {
    // Fixed fields (kind, text, hint) known when the dialog is built; the mapped handler starts
    // each report from a copy of them.
    SelfTest* self_test;
    nlohmann::json fields;
};

// Handler for map-event; returning FALSE lets GTK's own handling of the event go on.
gboolean report_mapped_dialog(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* report = static_cast<DialogReport*>(data);
    // Copied, not moved, because map-event can fire again for the same dialog and each report must
    // start from the same fields.
    nlohmann::json line = report->fields;
    line["title"] = gtk_window_get_title(GTK_WINDOW(widget));
    line["modal"] = static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(widget)));
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    // A JSON null when the dialog has no parent window.
    line["transientFor"] = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
    int origin_x = 0, origin_y = 0;
    // Screen origin of the dialog's window. Button centres below are relative to the dialog
    // widget, so adding this gives screen coordinates: an origin of (400, 300) and a centre at
    // (250, 120) report (650, 420).
    gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
    nlohmann::json buttons = nlohmann::json::array();
    // Only these three responses are looked up, and any that a dialog lacks are skipped; the
    // dialogs built here use OK, OK and Cancel, or Close.
    for (const GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK, GTK_RESPONSE_CLOSE}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), response);
        if (button == nullptr) continue;
        GtkAllocation box;
        gtk_widget_get_allocation(button, &box);
        int x = 0, y = 0;
        // Centre of the button's allocation (a 90 by 30 button gives the local point 45, 15),
        // translated into the dialog widget's coordinates.
        gtk_widget_translate_coordinates(button, widget, box.width / 2, box.height / 2, &x, &y);
        const char* label = gtk_button_get_label(GTK_BUTTON(button));
        buttons.push_back({{"label", without_mnemonic(label != nullptr ? label : "")},
                           {"x", origin_x + x},
                           {"y", origin_y + y}});
    }
    line["buttons"] = std::move(buttons);
    // Set only on the open-failure dialog, which stores its entry under this key.
    if (auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), "address-field"))) {
        int start = 0, end = 0;
        const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end);
        const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
        line["address"] = text;
        line["addressEditable"] = static_cast<bool>(gtk_editable_get_editable(GTK_EDITABLE(entry)));
        // True only when the whole text is selected. Selection bounds count characters, so end is
        // compared with the UTF-8 character length, not the byte size.
        line["addressSelected"] = selected && start == 0 && end == static_cast<int>(g_utf8_strlen(text, -1));
    }
    // The replace handler keeps dump from throwing on invalid UTF-8 in page text or titles.
    report->self_test->note_dialog(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return FALSE;
}

// Without a self test nothing is connected. Otherwise the report is freed by the destroy notify
// when the signal connection goes, together with the dialog.
void report_when_mapped(GtkWidget* dialog, SelfTest* self_test, nlohmann::json fields) {
    if (self_test == nullptr) return;
    auto* report = new DialogReport{self_test, std::move(fields)};
    g_signal_connect_data(dialog, "map-event", G_CALLBACK(report_mapped_dialog), report,
                          [](gpointer p, GClosure*) { delete static_cast<DialogReport*>(p); }, G_CONNECT_DEFAULT);
}

// --- alert and confirm ------------------------------------------------------------------------

// The page waits until the dialog is closed; the script dialog is closed (answered) exactly once,
// when the GTK dialog goes, whichever way it goes (answered, or destroyed with the window).
void close_script_dialog(gpointer dialog) {
    // Closing answers the page with the confirm value set last; the reference taken in
    // on_script_dialog is then dropped.
    webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(dialog));
    webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog));
}

// Any response other than OK (Cancel, Escape or closing the window) leaves confirm false. The
// value must be set before the destroy, because destroying the box frees its "script-dialog" data
// and so closes the script dialog.
void on_script_dialog_response(GtkDialog* box, gint response, gpointer) {
    auto* dialog = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(box), "script-dialog"));
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(box));
}

// Returns FALSE for prompt and leave-page dialogs so WebKit shows its own. TRUE means the dialog
// is handled here, and the page waits until it is closed.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* page = static_cast<PageDialogs*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    const char* message = webkit_script_dialog_get_message(dialog);
    // The message goes through "%s" so a percent sign in the page's text shows literally instead
    // of being read as a format.
    GtkWidget* box = gtk_message_dialog_new(page->parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            message != nullptr ? message : "");
    gtk_window_set_title(GTK_WINDOW(box), page->title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // This reference is owned by the box's data below and is released in close_script_dialog.
    webkit_script_dialog_ref(dialog);
    g_object_set_data_full(G_OBJECT(box), "script-dialog", dialog, close_script_dialog);
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), nullptr);
    report_when_mapped(box, page->self_test, {{"kind", confirm ? "confirm" : "alert"}, {"text", message ? message : ""}});
    // Shown without blocking: the handler returns at once and the answer arrives later through the
    // response signal.
    gtk_widget_show(box);
    return TRUE;
}

// --- Context menu -------------------------------------------------------------------------------

struct KeptAction {
    WebKitContextMenuAction action;
    const char* name;
};

// The editing entries; everything else (navigation, reload, inspector, links and images in new
// windows, input methods, spelling) is dropped.
constexpr KeptAction kKept[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste-as-plain-text"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
};

// Names of the browser's entries a test looks for among the dropped ones.
std::string action_name(WebKitContextMenuAction action) {
    // A kept entry reports its table name and a few dropped ones get fixed names; any other action
    // reports as "action-" plus its number, for example "action-42".
    for (const auto& k : kKept)
        if (k.action == action) return k.name;
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect";
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "insert-emoji";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
        default: return "action-" + std::to_string(static_cast<int>(action));
    }
}

bool kept(WebKitContextMenuItem* item) {
    // Separators are never kept here; on_context_menu decides where one goes between kept entries.
    if (webkit_context_menu_item_is_separator(item)) return false;
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    return std::ranges::any_of(kKept, [&](const KeptAction& k) { return k.action == action; });
}

// Rebuilds the menu from its kept entries. Items are collected first because remove_all empties
// the list that would otherwise be walked.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* page = static_cast<PageDialogs*>(data);
    std::vector<WebKitContextMenuItem*> items;
    for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
    nlohmann::json shown = nlohmann::json::array(), dropped = nlohmann::json::array();
    // The kept entries in their order (null: a separator, kept only between two kept entries).
    std::vector<WebKitContextMenuItem*> keep;
    bool separator_pending = false;
    // A separator is remembered only after a kept entry and emitted only before the next kept one,
    // so none lead, trail or repeat. Back, separator, Copy, separator, separator, Paste,
    // separator, Reload yields Copy, separator, Paste.
    for (WebKitContextMenuItem* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            separator_pending = !keep.empty();
        } else if (kept(item)) {
            if (separator_pending) keep.push_back(nullptr);
            separator_pending = false;
            // An extra reference keeps the item alive through remove_all; it is released after the
            // item is appended again.
            keep.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
            shown.push_back(action_name(webkit_context_menu_item_get_stock_action(item)));
        } else {
            dropped.push_back(action_name(webkit_context_menu_item_get_stock_action(item)));
        }
    }
    // Dropped entries go with this call; only the references taken above bring kept ones back.
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* item : keep) {
        webkit_context_menu_append(menu, item != nullptr ? item : webkit_context_menu_item_new_separator());
        if (item != nullptr) g_object_unref(item);
    }
    if (page->self_test != nullptr)
        page->self_test->note_context_menu(nlohmann::json{{"shown", shown}, {"dropped", dropped}}.dump());
    // TRUE when nothing is kept, which stops WebKit from opening an empty menu; FALSE opens the
    // rebuilt one.
    return shown.empty();  // TRUE: no menu at all
}

// --- An address the desktop could not open -----------------------------------------------------

void show_open_failure(GtkWindow* parent, const std::string& title, const std::string& uri, SelfTest* self_test) {
    // The same texts go into the dialog and into the self-test report, so the test can match them.
    constexpr const char* kText = "The address could not be opened in your web browser.";
    constexpr const char* kHint = "Copy it and open it in your browser:";
    GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", kText);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", kHint);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // The address in a read-only field: selected when the dialog opens, so Ctrl+C copies it.
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(field), uri.c_str());
    gtk_editable_set_editable(GTK_EDITABLE(field), FALSE);
    // Width follows the address length but stays between 30 and 70 characters: a 12-character
    // address gets 30, a 200-character one 70.
    gtk_entry_set_width_chars(GTK_ENTRY(field), std::clamp(static_cast<int>(uri.size()), 30, 70));
    // Enter in the field gives the default response, Close, set below.
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), field, FALSE, FALSE, 0);
    gtk_widget_show(field);
    g_object_set_data(G_OBJECT(box), "address-field", field);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
    gtk_widget_grab_focus(field);
    // Selection from 0 to -1 covers the whole text, after focus has been given to the field.
    gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
    // Every response, Close or Escape alike, destroys the dialog.
    g_signal_connect_swapped(box, "response", G_CALLBACK(gtk_widget_destroy), box);
    report_when_mapped(box, self_test, {{"kind", "open-failure"}, {"text", kText}, {"hint", kHint}});
    gtk_widget_show(box);
}

// Carried through the asynchronous launch and freed in on_opened.
struct OpenCall {
    GtkWindow* parent;  // a reference of its own
    std::string title;
    std::string uri;
    SelfTest* self_test;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
    // Ownership is taken at once so the call is freed on every path out.
    std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(data));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        std::fprintf(stderr, "Failed to open the address in the browser: %s\n", error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        // Nobody to tell once the window is gone.
        if (gtk_widget_get_realized(GTK_WIDGET(call->parent)))
            show_open_failure(call->parent, call->title, call->uri, call->self_test);
    }
    // Released last, after any failure dialog has been attached to the window; the reference is
    // what keeps the realized check above valid.
    g_object_unref(call->parent);
}

}  // namespace

void open_on_desktop(GtkWindow* parent, const std::string& title, const std::string& uri, SelfTest* self_test) {
    // GTK's own gtk_show_uri_on_window reports success at once for a window and drops a later
    // failure; the launch is asked for here so its outcome is known.
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
    // The current event's time lets the desktop focus the launched application; outside an event
    // handler GTK gives 0.
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    // The window is referenced so it outlives the launch; on_opened drops that reference.
    auto* call = new OpenCall{GTK_WINDOW(g_object_ref(parent)), title, uri, self_test};
    g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_opened, call);
    g_object_unref(context);
}

// One PageDialogs serves both signals. Only the script-dialog connection frees it, and both
// connections stay on the view.
void attach_page_dialogs(WebKitWebView* view, GtkWindow* parent, const std::string& title, SelfTest* self_test) {
    auto* page = new PageDialogs{parent, title, self_test};
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), page,
                          [](gpointer p, GClosure*) { delete static_cast<PageDialogs*>(p); }, G_CONNECT_DEFAULT);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), page);
}

}  // namespace shell
