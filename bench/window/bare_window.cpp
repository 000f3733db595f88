// The baseline of bench/window/run: a bare WebKitGTK window with WebKit's defaults, the same size
// as the application's, showing a small static page. Once the page is painted it prints
// "BARE-PAINTED <ms since the epoch>" and stays open until it is sent SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Bare window</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f5f5f5; display: flex; min-height: 100vh;
  align-items: center; justify-content: center; }
main { background: #fff; padding: 32px; border-radius: 12px; width: 360px; box-shadow: 0 1px 3px #0002; }
h1 { color: #f01428; text-align: center; margin: 0 0 24px; }
label { display: block; margin: 12px 0 4px; }
input { width: 100%; box-sizing: border-box; padding: 8px; }
button { margin-top: 20px; width: 100%; padding: 10px; background: #7c3aed; color: #fff; border: 0; border-radius: 6px; }
</style></head>
<body><main><h1>Static page</h1>
<label for="e">E-mail</label><input id="e" type="email">
<label for="p">Password</label><input id="p" type="password">
<button type="button">Go</button></main></body></html>)HTML";

// The same test as the application's check: poll for the page's content every 50 ms, then wait
// for two animation frames, so the first of them has been painted.
constexpr guint kPollMs = 50;
constexpr const char* kReady = "document.readyState === 'complete' && document.querySelector('button') !== null";
constexpr const char* kPainted =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return Date.now();";

struct Bare {
    WebKitWebView* view = nullptr;
    bool ready = false;
};

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value != nullptr && jsc_value_is_number(value)) {
        std::printf("BARE-PAINTED %.0f\n", jsc_value_to_double(value));
        std::fflush(stdout);
    }
    if (value != nullptr) g_object_unref(value);
}

void on_ready(GObject* view, GAsyncResult* result, gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    const bool ready = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (!ready || bare->ready) return;
    bare->ready = true;
    webkit_web_view_call_async_javascript_function(bare->view, kPainted, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_painted, bare);
}

gboolean poll(gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    if (bare->ready) return G_SOURCE_REMOVE;
    webkit_web_view_evaluate_javascript(bare->view, kReady, -1, nullptr, nullptr, nullptr, on_ready, bare);
    return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Bare bare;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(bare.view, kPage, nullptr);
    g_timeout_add(kPollMs, poll, &bare);
    gtk_main();
    return 0;
}
