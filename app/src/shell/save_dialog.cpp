/*
 * Shows the system's save-file chooser for the dialog plug-in and answers through a Reply once the
 * user is done. show_save_dialog builds the chooser from the options (title, starting folder and
 * name, filters). It then hands a heap DialogCall holding the chooser and the Reply to the
 * response handler. on_response sends the answer, releases the chooser and frees the call, so the
 * Reply is answered once for each dialog shown.
 */
#include "shell/save_dialog.hpp"

#include <filesystem>
#include <string>

namespace shell {
namespace {

struct DialogCall {
    GtkFileChooserNative* dialog = nullptr;
    bridge::Reply reply;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    // The text null answers Cancel, closing, an accept without a file, and a name that cannot be
    // converted to UTF-8.
    std::string answer = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            // File names on Linux are bytes; the page gets UTF-8 text.
            gchar* utf8 = g_filename_to_utf8(file, -1, nullptr, nullptr, nullptr);
            if (utf8 != nullptr) {
                // Dumping as JSON quotes and escapes the path: /tmp/a"b.csv becomes
                // "/tmp/a\"b.csv".
                answer = nlohmann::json(std::string(utf8)).dump();
                g_free(utf8);
            }
            g_free(file);
        }
    }
    call->reply(std::move(answer));
    // The reference from gtk_file_chooser_native_new is released only after the answer is sent.
    g_object_unref(call->dialog);
    delete call;
}

std::string text_member(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    // A missing or non-text member reads as empty, so callers fall back to their defaults.
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const nlohmann::json& options, bridge::Reply reply) {
    std::string title = text_member(options, "title");
    // An empty or missing title falls back to "Save File".
    if (title.empty()) title = "Save File";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                               "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Ask before replacing an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    const std::string default_path = text_member(options, "defaultPath");
    if (!default_path.empty()) {
        const std::filesystem::path p(default_path);
        // An absolute path opens in its own folder, so "/tmp/out/report.csv" opens in /tmp/out. A
        // bare or relative name such as "report.csv" opens in the user's Documents folder, or in
        // the home folder when there is none.
        if (p.is_absolute() && p.has_parent_path()) {
            gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        } else if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
            gtk_file_chooser_set_current_folder(chooser, docs);
        } else {
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        }
        // Only the last component prefills the name field.
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }

    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            const std::string name = text_member(f, "name");
            gtk_file_filter_set_name(filter, name.c_str());
            // Each text extension becomes a glob pattern: "csv" matches "*.csv"; entries that are
            // not text are skipped.
            if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
                for (const auto& e : *exts)
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);  // takes ownership
        }
    }

    auto* call = new DialogCall{dialog, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell
