#pragma once
// Test-only check of the running window (QUILD_SELF_TEST=<directory>): once the front end has
// rendered, save a snapshot of the page and of the window, run a probe in the page (what the
// screen shows, command bridge answers, policy refusals), print one "SELF-TEST {json}" line and
// close the window. With QUILD_SELF_TEST_SCRIPT=<file> the file's script (the body of an async
// function) runs in the page first; it answers {"waitFor": path} (and optionally "until": a CSS
// selector that must match) and the check goes on once the page shows that path (and an element
// the selector matches), with a reading of what the page shows in place of the probe. The answer
// may also carry "next": a further script, run in the same way once the wait is over (the page may
// have been loaded anew meanwhile), "click": [x, y], a place in the window that a test driving
// the display should click (printed as a line "SELF-TEST-CLICK x y"), and "mark": a text printed
// as a line "SELF-TEST-MARK text" once the wait is over, after which the check holds still until
// it reads a line on standard input (a benchmark measures the processes meanwhile). The check
// gives up after 240 seconds, or QUILD_SELF_TEST_TIMEOUT seconds.
//
// The shell's own dialogs and the page's context menus are printed as they come, as lines
// "SELF-TEST-DIALOG {json}" (title, kind, texts, modality, parent, buttons with their centres on
// the screen) and "SELF-TEST-MENU {json}" (the entries shown and those dropped; no entries shown:
// no menu), for a test driving the display to answer; the report lists them too ("dialogs",
// "contextMenus"). Addresses for the desktop's browser are noted ("externalOpens") and not
// opened, unless QUILD_SELF_TEST_DESKTOP_OPEN is set: then they are handed to the desktop too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace shell {

class SelfTest {
public:
    explicit SelfTest(std::filesystem::path dir);
    void attach(WebKitWebView* view, GtkWindow* window);
    void note_external_open(const std::string& uri) { external_opens_.push_back(uri); }
    void note_download(const std::string& path) {
        downloads_.push_back(path);
        ++downloads_running_;
    }
    void note_download_ended() { --downloads_running_; }
    bool opens_on_desktop() const { return opens_on_desktop_; }
    void note_dialog(const std::string& json);
    void note_context_menu(const std::string& json);
    int exit_status() const { return status_; }

private:
    static gboolean poll_ready(gpointer self);
    static void on_ready_result(GObject* view, GAsyncResult* result, gpointer self);
    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
    static void on_probe(GObject* view, GAsyncResult* result, gpointer self);
    static void on_script(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_timeout(gpointer self);
    static gboolean on_input(GIOChannel* input, GIOCondition condition, gpointer self);
    void go_on();
    void finish(const std::string& probe_json, const std::string& error);

    std::filesystem::path dir_;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    std::vector<std::string> external_opens_;
    std::vector<std::string> downloads_;
    std::vector<std::string> dialogs_;  // JSON texts
    std::vector<std::string> context_menus_;
    bool opens_on_desktop_ = false;
    int downloads_running_ = 0;
    std::string script_;       // run in the page before the check (empty: none)
    std::string script_answer_;
    std::string wait_path_;    // the path the page must show before the check
    std::string wait_selector_;  // a CSS selector that must match before the check (empty: none)
    std::string mark_;         // printed once the wait is over; then held until a line is read (empty: none)
    bool held_ = false;
    GIOChannel* input_ = nullptr;  // standard input, read once a mark was printed
    bool script_ran_ = false;
    bool ready_ = false;
    bool done_ = false;
    int status_ = 1;
};

}  // namespace shell
