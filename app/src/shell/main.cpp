// The program's entry point: assembles the application on the shell and hands the thread to the
// shell's event loop.
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "bridge/app_config.hpp"
#include "core/app_state.hpp"
#include "core/invoke.hpp"
#include "shell/shell.hpp"

namespace {

struct ContextJob {
    std::optional<app_config::AppContext> context;
    std::string error;
};

void* generate_app_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        auto context = app_config::build_context();
        if (context)
            job->context = std::move(*context);
        else
            job->error = context.error();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

// Builds the application context on its own thread with an 8 MiB stack and waits for it.
app_config::AppContext context_on_large_stack() {
    constexpr std::size_t kStackSize = 8u * 1024u * 1024u;
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &generate_app_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) shell::fatal("the generated application context failed during creation: " + job.error);
    return std::move(*job.context);
}

// Stops a running sync engine and closes the database while the process is still whole. Left to
// the static application object's destructor, the keyed connection would be closed after the
// crypto library's own exit handlers ran, and the program crashed on quitting while unlocked.
void release_state(core::App& app) {
    auto& state = app.state();
    if (auto engine = state.sync_engine.lock()) {
        auto& running = **engine;
        if (running && *running) (*running)->stop();
        running.reset();
    }
    if (auto db = state.db.lock()) (**db).reset();
    if (auto key = state.db_key.lock()) (**key).reset();
}

}  // namespace

int main() {
    // 1. The application builder.
    shell::Builder builder;
    // 2. Plug-ins: the settings store, the native dialog, the file system.
    builder.plugins = {"store", "dialog", "fs"};
    // 3. AppState with its three slots empty (held by the application handle).
    static core::App app;
    builder.app = &app;
    // 4. The set-up hook.
    builder.setup = [](core::App& a) { return core::setup_app_storage(a); };
    // 5. The command handler.
    builder.commands = [](const std::string& name, const nlohmann::json& args, bridge::Reply reply) {
        core::Invocation invocation;
        invocation.command = name;
        invocation.args = args;
        invocation.app = &app;
        invocation.respond = [reply](core::Reply r) { reply(std::move(r)); };
        return core::invoke_handler(std::move(invocation));
    };
    // 6. The generated application context, on its own thread.
    app_config::AppContext context = context_on_large_stack();
    // 7. Build and run.
    const int status = shell::run(std::move(builder), std::move(context));
    release_state(app);
    return status;
}
