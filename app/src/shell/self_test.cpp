/*
 * Drives an end-to-end check of the running window and prints its results on standard output as
 * lines starting with SELF-TEST. attach polls the page every kPollMs until the front end has
 * rendered, and it also sets an overall timeout. Once the page is ready, go_on either runs a
 * script read from a file named in the environment, or captures the view and runs a fixed probe. A
 * script's JSON answer can set the next path and selector to wait for, a following script, a click
 * and a mark that holds the check until a line arrives on standard input, so scripts chain as
 * poll, script, poll. finish writes one report, sets the exit status and destroys the window, and
 * done_ makes it run once.
 */
#include "shell/self_test.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

// How often the page is asked whether it shows what the check waits for: often enough that the
// moment a screen is painted is known to a few frames.
constexpr guint kPollMs = 50;

// Ready when the front end has rendered something other than its loading text.
constexpr const char* kReadyScript =
    "(() => { const r = document.getElementById('root');"
    " return !!r && r.childElementCount > 0 && !document.body.innerText.includes('Loading'); })()";

// What a scripted check reads from the page: its path, heading, the profile's record rows, the
// "+ Add Debt" button's place in the window, and its text.
constexpr const char* kReader = R"JS(
const count = (id) => document.querySelectorAll('[data-testid="' + id + '"]').length;
const add = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === '+ Add Debt');
const box = add && add.getBoundingClientRect();
return JSON.stringify({
  path: location.pathname,
  heading: document.querySelector('main h2')?.textContent ?? null,
  rows: { debts: count('debt-row'), communications: count('communication-row'), actions: count('action-row'),
    documents: count('document-row') },
  addDebtBox: box ? { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width),
    height: Math.round(box.height) } : null,
  text: document.body.innerText,
});
)JS";

// Runs as an async function body with probeSaveDialog defined ahead of it. It calls the bridge and
// the page's features in sequence and returns everything as one JSON string.
constexpr const char* kProbe = R"JS(
const out = {};
// What the window shows, read before any call: the screen's heading, form inputs and button,
// with the button's place in the window so the test can find it in the window's capture.
const submit = document.querySelector('form button[type="submit"]');
const box = submit && submit.getBoundingClientRect();
out.screen = {
  wordmark: document.querySelector('[data-testid="logo-wordmark"]')?.textContent ?? null,
  subtitle: document.querySelector('[data-testid="logo-subtitle"]')?.textContent ?? null,
  inputs: Array.from(document.querySelectorAll('form input'), (i) => i.id + ':' + i.type),
  button: submit ? submit.textContent : null,
  buttonBox: box ? { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width),
    height: Math.round(box.height) } : null,
};
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
out.bridgeType = typeof (bridge && bridge.postMessage);
const call = async (cmd, args) => {
  try { return { ok: true, value: await bridge.postMessage({ cmd, args: args || {} }) }; }
  catch (e) { return { ok: false, error: e, errorType: typeof e }; }
};
out.result = await call('get_setup_completed');
out.failure = await call('get_auth_token');
out.unknown = await call('no_such_command');
out.badArgs = await call('set_setup_completed', { completed: 'yes' });
// Sign-in runs on a worker: other commands are answered while it waits for the backend.
let loginDone = false;
const login = call('login', { email: 'demo@quild.local', password: 'demo-password' }).then((r) => { loginDone = true; return r; });
out.whileSigningIn = await call('get_setup_completed');
out.signInPendingMeanwhile = !loginDone;
out.login = await login;
if (out.login.ok) out.login.value = typeof out.login.value;
out.acl = await call('plugin:window|close');
// An upload at the size limit crosses the bridge whole (the locked database then refuses it).
const bigStart = performance.now();
out.largeUpload = await call('upload_document', { input: { entity_id: '6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f',
  entity_type: 'debtor', file_name: 'scan.pdf', file_content: new Array(25 * 1024 * 1024).fill(200),
  file_type: 'application/pdf', category: 'other' } });
out.largeUploadMs = Math.round(performance.now() - bigStart);
if (probeSaveDialog) {
  out.save = await call('plugin:dialog|save', { options: { defaultPath: 'quild-enrollment.quild',
    filters: [{ name: 'QUILD Enrollment Package', extensions: ['quild'] }] } });
}
out.notAvailable = await call('plugin:dialog|message');
out.inline = await new Promise((resolve) => {
  window.__quildInlineRan = false;
  let settled = false;
  const done = (violated) => { if (!settled) { settled = true; resolve({ ran: window.__quildInlineRan === true, violation: violated }); } };
  document.addEventListener('securitypolicyviolation', (ev) => setTimeout(() => done(ev.violatedDirective), 0), { once: true });
  const s = document.createElement('script');
  s.textContent = 'window.__quildInlineRan = true;';
  document.head.appendChild(s);
  setTimeout(() => done(null), 5000);
});
// A file generated in the page is downloaded into the download directory, never over a file.
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['generated in the page\n'], { type: 'text/csv' }));
link.download = 'quild-probe.csv';
document.body.appendChild(link);
link.click();
link.remove();
out.connect = await fetch('https://blocked.invalid/').then(() => 'allowed', () => 'refused');
out.frameBridge = await new Promise((resolve) => {
  const f = document.createElement('iframe');
  f.style.display = 'none';
  f.src = '/frame-probe';
  f.onload = () => {
    let t;
    try { const w = f.contentWindow; t = typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.invoke); }
    catch (e) { t = 'error: ' + e; }
    f.remove();
    resolve(t);
  };
  document.body.appendChild(f);
  setTimeout(() => resolve('timeout'), 5000);
});
// A web address asked for in a new window goes to the desktop's browser; no window opens here.
out.windowOpen = String(window.open('https://example.com/export.csv?search=a', '_blank'));
out.origin = location.origin;
out.secureContext = isSecureContext;
out.randomUUID = typeof crypto.randomUUID;
out.text = document.body.innerText.slice(0, 300);
// The view must stay on the application's origin: this navigation is refused.
setTimeout(() => { location.href = 'https://example.com/elsewhere'; }, 0);
return JSON.stringify(out);
)JS";

}  // namespace

SelfTest::SelfTest(std::filesystem::path dir) : dir_(std::move(dir)) {
    // Only the variable's presence matters; its value is not read.
    opens_on_desktop_ = std::getenv("QUILD_SELF_TEST_DESKTOP_OPEN") != nullptr;
    // An unreadable script file leaves script_ empty, so the fixed probe runs instead.
    if (const char* file = std::getenv("QUILD_SELF_TEST_SCRIPT"); file != nullptr && *file != '\0') {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        script_ = text.str();
    }
}

void SelfTest::attach(WebKitWebView* view, GtkWindow* window) {
    view_ = view;
    window_ = window;
    g_timeout_add(kPollMs, &SelfTest::poll_ready, this);
    // Default overall limit of 240 seconds. A positive integer in the timeout variable replaces
    // it; 0, negative or non-numeric text keeps the default.
    unsigned timeout = 240;
    if (const char* s = std::getenv("QUILD_SELF_TEST_TIMEOUT"); s != nullptr && std::atoi(s) > 0)
        timeout = static_cast<unsigned>(std::atoi(s));
    g_timeout_add_seconds(timeout, &SelfTest::on_timeout, this);
}

void SelfTest::note_dialog(const std::string& json) {
    // Kept as text and parsed again in finish. It is also printed and flushed at once, so a test
    // can act on the dialog while it is still open.
    dialogs_.push_back(json);
    std::printf("SELF-TEST-DIALOG %s\n", json.c_str());
    std::fflush(stdout);
}

void SelfTest::note_context_menu(const std::string& json) {
    context_menus_.push_back(json);
    std::printf("SELF-TEST-MENU %s\n", json.c_str());
    std::fflush(stdout);
}

gboolean SelfTest::poll_ready(gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    // Stops this poll once ready or done; on_script adds a new poll when a script asks for another
    // wait.
    if (self->ready_ || self->done_) return G_SOURCE_REMOVE;
    static std::string script;
    script = kReadyScript;
    // Conditions are prepended to the ready test. With wait path "/debts" it becomes
    // location.pathname === "/debts" && ..., and a selector's test goes in front of that; dump
    // makes each value a quoted JavaScript string.
    if (!self->wait_path_.empty())
        script = "location.pathname === " + nlohmann::json(self->wait_path_).dump() + " && " + script;
    if (!self->wait_selector_.empty())
        script = "document.querySelector(" + nlohmann::json(self->wait_selector_).dump() + ") !== null && " + script;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        &SelfTest::on_ready_result, self);
    return G_SOURCE_CONTINUE;
}

void SelfTest::on_ready_result(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // Only a JavaScript true counts; a failed or non-boolean evaluation just waits for the next
    // poll.
    const bool ready = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (!ready || self->ready_ || self->done_) return;
    self->ready_ = true;
    // A pending mark holds the check: it is printed once, cleared so a later wait does not repeat
    // it, and go_on is left to on_input.
    if (!self->mark_.empty()) {
        std::printf("SELF-TEST-MARK %s\n", self->mark_.c_str());
        std::fflush(stdout);
        self->mark_.clear();
        self->held_ = true;
        // The standard-input watch is created once and reused for later marks.
        if (self->input_ == nullptr) {
            self->input_ = g_io_channel_unix_new(0);
            g_io_add_watch(self->input_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &SelfTest::on_input,
                           self);
        }
        return;
    }
    self->go_on();
}

// A line on standard input lets a held check go on.
gboolean SelfTest::on_input(GIOChannel* input, GIOCondition condition, gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    gchar* line = nullptr;
    const GIOStatus status =
        (condition & G_IO_IN) != 0 ? g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr) : G_IO_STATUS_EOF;
    g_free(line);
    // Any complete line releases the hold whatever it says; lines that arrive while nothing is
    // held are read and discarded.
    if (status == G_IO_STATUS_NORMAL && self->held_ && !self->done_) {
        self->held_ = false;
        self->go_on();
    }
    // AGAIN keeps the watch for a later line; end of input or an error removes it, and a check
    // still held can then end only by the timeout.
    return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The wait is over: the next script, or the check.
void SelfTest::go_on() {
    // Each script runs once. on_script may load the next one and clear script_ran_, which is how
    // the chain goes on.
    if (!script_.empty() && !script_ran_) {
        script_ran_ = true;
        webkit_web_view_call_async_javascript_function(view_, script_.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       &SelfTest::on_script, this);
        return;
    }
    // With no script left, the visible region is captured, and on_snapshot then runs the reader or
    // the probe.
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &SelfTest::on_snapshot, this);
}

void SelfTest::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    std::error_code ec;
    // Errors are ignored; if the directory cannot be made, only the image files are missing.
    std::filesystem::create_directories(self->dir_, ec);
    if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        cairo_surface_write_to_png(surface, (self->dir_ / "page.png").c_str());
        cairo_surface_destroy(surface);
    }
    // What the display shows of the window.
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(self->window_))) {
        const int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
        // Captures the whole window as the display shows it; when no capture comes back, no
        // window.png is written.
        if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(w, 0, 0, width, height)) {
            gdk_pixbuf_save(shot, (self->dir_ / "window.png").c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
        }
    }
    // With QUILD_SELF_TEST_SAVE_DIALOG set the probe also opens the save dialog (the test answers it).
    const bool save = std::getenv("QUILD_SELF_TEST_SAVE_DIALOG") != nullptr;
    static std::string probe;
    // The fixed probe runs only while script_ is empty, as when no script file was given; after a
    // script chain the reader reports the page instead.
    probe = self->script_.empty() ? std::string("const probeSaveDialog = ") + (save ? "true" : "false") + ";\n" + kProbe
                                  : std::string(kReader);
    webkit_web_view_call_async_javascript_function(self->view_, probe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &SelfTest::on_probe, self);
}

void SelfTest::on_probe(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string text, failure;
    // The probe answers a JSON string. Anything else, or an exception thrown in the page, becomes
    // the failure text.
    if (value != nullptr && jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    } else {
        failure = error ? error->message : "probe answered no text";
    }
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    // Let the page settle and started downloads end before reporting.
    auto* pending = new std::pair<SelfTest*, std::pair<std::string, std::string>>{self, {text, failure}};
    g_timeout_add(
        300,
        [](gpointer p) -> gboolean {
            auto* args = static_cast<std::pair<SelfTest*, std::pair<std::string, std::string>>*>(p);
            // Checks every 300 ms until no download is running. Once done_ is set, as by the
            // timeout, it goes straight on, and finish returns at once.
            if (args->first->downloads_running_ > 0 && !args->first->done_) return G_SOURCE_CONTINUE;
            args->first->finish(args->second.first, args->second.second);
            delete args;
            return G_SOURCE_REMOVE;
        },
        pending);
}

void SelfTest::on_script(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string failure;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        self->script_answer_ = s;
        g_free(s);
        // Parsed without exceptions: invalid JSON gives a discarded value, which is not an object
        // and so fails below.
        const auto answer = nlohmann::json::parse(self->script_answer_, nullptr, false);
        // Only waitFor is required; until, next, click and mark are optional. An until that is
        // absent or not text resets the selector to empty.
        if (answer.is_object() && answer.contains("waitFor") && answer["waitFor"].is_string()) {
            self->wait_path_ = answer["waitFor"].get<std::string>();
            self->wait_selector_ = answer.contains("until") && answer["until"].is_string() ? answer["until"].get<std::string>() : "";
            // Without next, script_ran_ stays true, so the following go_on captures and reports
            // instead of running a script.
            if (answer.contains("next") && answer["next"].is_string()) {
                self->script_ = answer["next"].get<std::string>();
                self->script_ran_ = false;
            }
            // The click is only printed, for the test to carry out through the display: {"click":
            // [120, 48]} prints "SELF-TEST-CLICK 120 48".
            if (answer.contains("click") && answer["click"].is_array() && answer["click"].size() == 2 &&
                answer["click"][0].is_number() && answer["click"][1].is_number()) {
                std::printf("SELF-TEST-CLICK %d %d\n", answer["click"][0].get<int>(), answer["click"][1].get<int>());
                std::fflush(stdout);
            }
            if (answer.contains("mark") && answer["mark"].is_string()) self->mark_ = answer["mark"].get<std::string>();
        } else
            failure = "the script answered no path to wait for: " + self->script_answer_;
    } else {
        failure = std::string("the script failed: ") + (error ? error->message : "no text answered");
    }
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (!failure.empty()) {
        self->finish("", failure);
        return;
    }
    // Wait for the page to show the path, then check it as on start-up.
    self->ready_ = false;
    // ready_ is cleared just above so that poll_ready and on_ready_result act again; the wait then
    // runs as at start-up, mark included.
    g_timeout_add(kPollMs, &SelfTest::poll_ready, self);
}

gboolean SelfTest::on_timeout(gpointer data) {
    auto* self = static_cast<SelfTest*>(data);
    // Fires once; after a normal finish it does nothing.
    if (!self->done_) self->finish("", "timed out waiting for the front end");
    return G_SOURCE_REMOVE;
}

void SelfTest::finish(const std::string& probe_json, const std::string& error) {
    // finish can be reached from the probe, a failing script and the timeout; only the first call
    // writes a report.
    if (done_) return;
    done_ = true;
    nlohmann::json report;
    if (!error.empty()) {
        report["error"] = error;
    } else {
        // Parsed without exceptions, so bad probe text cannot abort the report.
        report["probe"] = nlohmann::json::parse(probe_json, nullptr, false);
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    // Zeroed so screenWidth and screenHeight read 0 when the window has no GdkWindow.
    GdkRectangle screen{};
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)))
        gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw), &screen);
    report["window"] = {{"title", gtk_window_get_title(window_)},
                        {"x", x},
                        {"y", y},
                        {"width", w},
                        {"height", h},
                        {"resizable", static_cast<bool>(gtk_window_get_resizable(window_))},
                        {"hasIcon", gtk_window_get_icon(window_) != nullptr},
                        {"screenWidth", screen.width},
                        {"screenHeight", screen.height},
                        {"uri", webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : ""}};
    // The last script's answer, parsed leniently like the rest.
    if (!script_answer_.empty()) report["script"] = nlohmann::json::parse(script_answer_, nullptr, false);
    report["externalOpens"] = external_opens_;
    report["downloads"] = downloads_;
    report["dialogs"] = nlohmann::json::array();
    for (const auto& d : dialogs_) report["dialogs"].push_back(nlohmann::json::parse(d, nullptr, false));
    report["contextMenus"] = nlohmann::json::array();
    for (const auto& m : context_menus_) report["contextMenus"].push_back(nlohmann::json::parse(m, nullptr, false));
    // The replace handler keeps invalid UTF-8 from page text from making dump throw.
    std::printf("SELF-TEST %s\n", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    // Exit status of the run: 0 on success, 1 whenever an error text was given.
    status_ = error.empty() ? 0 : 1;
    // Destroying the window ends the run once the report has been printed.
    gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace shell
