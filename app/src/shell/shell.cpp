#include "shell/shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bridge/embedded.hpp"
#include "core/app_state.hpp"
#include "shell/dialogs.hpp"
#include "shell/save_dialog.hpp"
#include "shell/self_test.hpp"
#include "util/result.hpp"

namespace shell {
namespace {

// The bridge lives in an isolated script world that only the top frame of the application's
// page gets: page scripts cannot reach the native handler directly, and frames get nothing.
constexpr const char* kBridgeWorld = "quild-bridge";
constexpr const char* kHandlerName = "invoke";

// Isolated world, top frame only: forwards calls posted by the page to the native handler and
// posts the reply envelope back.
constexpr const char* kIsolatedScript = R"JS((() => {
  if (window !== window.top) return;
  const native = window.webkit.messageHandlers.invoke;
  const origin = location.origin;
  window.addEventListener('message', (ev) => {
    const d = ev.data;
    if (ev.source !== window || !d || d.__quildBridge !== 'call') return;
    if (location.origin !== origin) return;
    const id = d.id;
    const answer = (envelope) => window.postMessage({ __quildBridge: 'reply', id, envelope }, '*');
    if (typeof d.message !== 'string') {
      answer('{"ok":false,"error":"Invalid bridge message"}');
      return;
    }
    native.postMessage(d.message).then(answer, (e) =>
      answer(JSON.stringify({ ok: false, error: String((e && e.message) || e) })));
  });
})();)JS";

// Page world, top frame only: the invoke handler the front end calls,
// window.webkit.messageHandlers.invoke.postMessage({cmd, args}) -> promise of the value; a
// failure rejects with the command's message text itself.
constexpr const char* kPageScript = R"JS((() => {
  if (window !== window.top) return;
  const pending = new Map();
  let next = 0;
  window.addEventListener('message', (ev) => {
    const d = ev.data;
    if (ev.source !== window || !d || d.__quildBridge !== 'reply') return;
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    let env;
    try { env = JSON.parse(d.envelope); } catch (e) { p.reject('Invalid bridge reply'); return; }
    if (env.ok) p.resolve(env.value); else p.reject(env.error);
  });
  const invoke = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const text = JSON.stringify({ cmd: message && message.cmd, args: (message && message.args) ?? {} });
        const id = ++next;
        pending.set(id, { resolve, reject });
        window.postMessage({ __quildBridge: 'call', id, message: text }, '*');
      });
    },
  });
  const ns = Object.freeze({ messageHandlers: Object.freeze({ invoke }) });
  Object.defineProperty(window, 'webkit', { value: ns, configurable: false, writable: false });
})();)JS";

struct Shell {
    app_config::AppContext context;
    Builder builder;
    std::unique_ptr<bridge::BridgeCore> bridge;
    const app_config::WindowConfig* window_config = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::unique_ptr<SelfTest> self_test;
    GThreadPool* parser = nullptr;  // one worker: messages are parsed in the order they came
};

bool on_app_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    const std::string_view rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_web_address(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
}

// --- Serving the application's origin ---------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    if (uri != nullptr && on_app_origin(uri)) {
        std::string_view rest = std::string_view(uri).substr(kOrigin.size());
        rest = rest.substr(0, rest.find_first_of("?#"));
        path = std::string(rest);
    } else {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto served = assets::serve(*self->context.assets, self->context.config.csp, path);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = served->bytes.size();
    GBytes* bytes = g_bytes_new(served->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- Command bridge -----------------------------------------------------------------------------

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string envelope;
};

gboolean deliver_reply(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(p->js, p->envelope.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->js);
    delete p;
    return G_SOURCE_REMOVE;
}

// A reply that may be answered from any thread; the answer reaches the page on the UI thread.
bridge::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    auto state = std::make_shared<PendingReply*>(new PendingReply{reply, js, {}});
    return [state](bridge::Result result) {
        PendingReply* p = std::exchange(*state, nullptr);
        if (p == nullptr) return;  // answered already
        p->envelope = bridge::BridgeCore::envelope(result);
        g_main_context_invoke(nullptr, deliver_reply, p);
    };
}

struct ParseJob {
    Shell* self;
    char* text;
    bridge::Reply answer;
    util::Result<bridge::Call> call = std::unexpected(std::string());
};

gboolean dispatch_parsed(gpointer data) {
    std::unique_ptr<ParseJob> job(static_cast<ParseJob*>(data));
    if (!job->call) {
        job->answer(std::unexpected(job->call.error()));
        return G_SOURCE_REMOVE;
    }
    const auto& cfg = *job->self->window_config;
    const permissions::Caller caller{cfg.label, cfg.label, true, ""};
    job->self->bridge->handle(caller, job->call->cmd, job->call->args, std::move(job->answer));
    return G_SOURCE_REMOVE;
}

void parse_message_job(gpointer data, gpointer) {
    auto* job = static_cast<ParseJob*>(data);
    job->call = bridge::parse_message(job->text != nullptr ? std::string_view(job->text) : std::string_view());
    g_free(job->text);
    job->text = nullptr;
    g_main_context_invoke(nullptr, dispatch_parsed, job);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* self = static_cast<Shell*>(data);
    JSCContext* js = jsc_value_get_context(message);
    bridge::Reply answer = make_reply(reply, js);
    // Only the application's own page is answered.
    const char* page = webkit_web_view_get_uri(self->view);
    if (page == nullptr || !on_app_origin(page)) {
        answer(std::unexpected("The command bridge answers the application's page only"));
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        answer(std::unexpected("Invalid bridge message: not a JSON object"));
        return TRUE;
    }
    // Parsing a large message (an upload) takes seconds: it happens off the UI thread, and the
    // command then runs on the UI thread as usual.
    auto* job = new ParseJob{self, jsc_value_to_string(message), std::move(answer)};
    g_thread_pool_push(self->parser, job, nullptr);
    return TRUE;
}

// --- Navigation, new windows, downloads -------------------------------------------------------

void open_in_browser(Shell* self, const char* uri) {
    if (self->self_test) {
        self->self_test->note_external_open(uri);
        if (!self->self_test->opens_on_desktop()) return;
    }
    open_on_desktop(GTK_WINDOW(self->window), self->context.config.package.name, uri, self->self_test.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* self = static_cast<Shell*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view target = uri != nullptr ? uri : "";
            if (on_app_origin(target) || target == "about:blank") {
                webkit_policy_decision_use(decision);
            } else if (target.starts_with("blob:") && on_app_origin(target.substr(5))) {
                // Content generated by the page (a link with a file name): saved as a file,
                // never shown in place of the page.
                webkit_policy_decision_download(decision);
            } else {
                // The view never leaves the application's origin (also stops a file dropped
                // outside the page's drop zone from replacing the page).
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && is_web_address(uri)) open_in_browser(self, uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response))
                webkit_policy_decision_download(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// window.open(): a web address goes to the desktop's browser; no second window opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_web_address(uri)) open_in_browser(self, uri);
    return nullptr;
}

std::filesystem::path download_dir() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// "report.csv" -> "report (1).csv", "report (2).csv", ... until the name is free.
std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& suggested) {
    std::string name;
    for (unsigned char c : suggested) name.push_back(c < 0x20 || c == '/' || c == '\\' || c == 0x7f ? '_' : c);
    if (name.empty() || name == "." || name == "..") name = "download";
    std::filesystem::path candidate = dir / name;
    const std::string stem = std::filesystem::path(name).stem().string();
    const std::string ext = std::filesystem::path(name).extension().string();
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && n < 10000; ++n)
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    return candidate;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const std::filesystem::path dir = download_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path target = free_name(dir, suggested != nullptr ? suggested : "");
    // Never replace a file that exists: the download fails instead.
    webkit_download_set_allow_overwrite(download, FALSE);
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
        webkit_download_set_destination(download, uri);
        g_free(uri);
    }
    if (self->self_test) self->self_test->note_download(target.string());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    std::fprintf(stderr, "Download failed: %s\n", error ? error->message : "unknown error");
}

void on_download_finished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->self_test) self->self_test->note_download_ended();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
    // "finished" follows "failed" too.
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

// --- Window -------------------------------------------------------------------------------------

GdkPixbuf* pixbuf_from_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error != nullptr) {
        if (std::getenv("QUILD_SHELL_LOG") != nullptr)
            std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
                         error->message);
        g_error_free(error);
    }
    g_object_unref(loader);
    return pixbuf;
}

void set_window_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (std::string_view png : {embedded::icon_32_png(), embedded::icon_128_png(), embedded::icon_256_png()})
        if (GdkPixbuf* p = pixbuf_from_png(png)) icons = g_list_append(icons, p);
    if (icons != nullptr) gtk_window_set_icon_list(window, icons);  // no icon when none loads
    g_list_free_full(icons, g_object_unref);
}

void create_window(Shell* self) {
    const auto& cfg = *self->window_config;
    self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(self->window);
    gtk_widget_set_name(self->window, cfg.label.c_str());
    gtk_window_set_title(window, cfg.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(cfg.width), static_cast<gint>(cfg.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (cfg.min_width || cfg.min_height) {
        geometry.min_width = static_cast<gint>(cfg.min_width.value_or(0));
        geometry.min_height = static_cast<gint>(cfg.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
        geometry.max_width = static_cast<gint>(cfg.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<gint>(cfg.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (cfg.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, cfg.resizable);
    gtk_window_set_decorated(window, cfg.decorations);
    gtk_window_set_deletable(window, cfg.closable);
    gtk_window_set_keep_above(window, cfg.always_on_top);
    gtk_window_set_accept_focus(window, cfg.focus);
    set_window_icon(window);

    // The web context: ephemeral (the front end keeps nothing in browser storage), with the
    // application's origin as a secure, CORS-enabled custom scheme.
    self->web_context = webkit_web_context_new_ephemeral();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    webkit_web_context_register_uri_scheme(self->web_context, std::string(kScheme).c_str(), on_scheme_request, self,
                                           nullptr);
    g_signal_connect(self->web_context, "download-started", G_CALLBACK(on_download_started), self);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kHandlerName)).c_str(),
                     G_CALLBACK(on_script_message), self);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
    WebKitUserScript* isolated = webkit_user_script_new_for_world(
        kIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, isolated);
    webkit_user_script_unref(isolated);
    WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);

    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(self->view);
    webkit_settings_set_enable_developer_extras(settings, std::getenv("QUILD_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // The pages are forms, lists and a calendar: drawn without the GPU compositor. With it, each
    // composited layer kept textures in the web process (with a software GL, as under Xvfb or in
    // a virtual machine, in its own memory): after one walk through every screen the web process
    // held about 250 MB more, as much again as a bare WebKit window takes in all.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (self->self_test) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        // The probe runs without a user gesture; a click of the user's opens windows anyway. A
        // check that clicks for real keeps the users' setting (QUILD_SELF_TEST_USER_POPUPS).
        if (std::getenv("QUILD_SELF_TEST_USER_POPUPS") == nullptr)
            webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    }
    g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(self->view, "create", G_CALLBACK(on_create), self);
    // The application's own dialogs carry its product name, as desktop applications title them.
    attach_page_dialogs(self->view, window, self->context.config.package.name, self->self_test.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (cfg.maximized) gtk_window_maximize(window);
    if (cfg.fullscreen) gtk_window_fullscreen(window);
    if (cfg.visible) gtk_widget_show_all(self->window);
}

}  // namespace

void fatal(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    std::_Exit(101);
}

int run(Builder builder, app_config::AppContext context) {
    // GTK reports a missing display through its log; the process says it once, below.
    if (!gtk_init_check(nullptr, nullptr)) fatal("error while running application: failed to open the display");

    auto self = std::make_unique<Shell>();
    self->context = std::move(context);
    self->builder = std::move(builder);
    if (self->context.config.windows.empty()) fatal("error while running application: no window configured");
    self->window_config = &self->context.config.windows.front();
    if (const char* dir = std::getenv("QUILD_SELF_TEST"); dir != nullptr && *dir != '\0')
        self->self_test = std::make_unique<SelfTest>(dir);

    // 1. The windows of the configuration.
    create_window(self.get());

    // 2. The set-up hook, before any command can be delivered.
    if (self->builder.setup) {
        if (auto ok = self->builder.setup(*self->builder.app); !ok)
            fatal("Failed to setup app: error encountered during setup hook: " + ok.error());
    }
    auto data_dir = self->builder.app->data_dir();
    GtkWindow* parent = GTK_WINDOW(self->window);
    self->bridge = std::make_unique<bridge::BridgeCore>(
        self->context.permissions, self->builder.commands,
        [parent](const nlohmann::json& options, bridge::Reply reply) { show_save_dialog(parent, options, std::move(reply)); },
        data_dir ? *data_dir : std::filesystem::path());

    self->parser = g_thread_pool_new(parse_message_job, nullptr, 1, FALSE, nullptr);

    // 3. The front end; commands arrive from here on.
    std::string start = std::string(kOrigin) + "/" + self->window_config->url;
    if (self->self_test) self->self_test->attach(self->view, GTK_WINDOW(self->window));
    webkit_web_view_load_uri(self->view, start.c_str());

    gtk_main();
    // The window is gone. Threads may still be at work for it: the message parser and the
    // application's background tasks (a sign-in waiting on its server). The main context is held
    // first, so an answer they give from now on is queued and never runs window code on their
    // own thread; then the parser is drained and the tasks are ended and waited for, before the
    // application object and what it uses go away at exit.
    g_main_context_acquire(nullptr);
    g_thread_pool_free(self->parser, FALSE, TRUE);
    self->parser = nullptr;
    self->builder.app->shutdown();
    const int status = self->self_test ? self->self_test->exit_status() : 0;
    return status;
}

}  // namespace shell
