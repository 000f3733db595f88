// Command dispatch: name matching, argument extraction and its messages, the store commands,
// the poisoned slots, the set-up hook.
#include "core/invoke.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

using nlohmann::json;
using test_support::make_app;
using test_support::TempDir;
using test_support::write_file;

namespace {

std::string answer(core::App& app, const std::string& cmd, const core::Payload& args) {
    auto r = core::invoke_and_wait(app, cmd, args);
    return r ? "ok:" + *r : "err:" + r.error();
}
std::string answer(core::App& app, const std::string& cmd, const char* args) { return answer(app, cmd, json::parse(args)); }

}  // namespace

// Names are matched exactly: a different case, a trailing space, a prefix of a real command, the
// empty name, a long name and a plug-in style name all get the same "Command <name> not found"
// answer.
TEST(Dispatch, UnknownNamesAreDeclined) {
    TempDir t;
    auto app = make_app(t.path());
    for (std::string name : std::vector<std::string>{"Get_user_name", "get_user_name ", "get_user", "", "x", std::string(40, 'a'), "plugin:dialog|save"}) {
        EXPECT_EQ(answer(*app, name, "{}"), "err:Command " + name + " not found");
        bool responded = false;
        // Called directly, invoke_handler returns false for an unknown name and never calls the
        // responder, so the not-found answer that answer() gets is not sent through the handler's
        // responder.
        core::Invocation inv{name, json::object(), app.get(), [&](core::Reply) { responded = true; }};
        EXPECT_FALSE(core::invoke_handler(std::move(inv)));
        EXPECT_FALSE(responded);
    }
}

// The settings file is written before make_app so the store commands answer from its values.
TEST(Dispatch, StoreCommands) {
    TempDir t;
    // The salt is kept as 32 hex digits and get_salt answers it as 16 byte values: "0e" reads as
    // 14, "ff" as 255. The token holds a quote so the reply shows it escaped as a JSON string.
    write_file(t.path() / "data-home" / "settings.dat",
               R"({"salt":"000102030405060708090a0b0c0d0eff","user_name":"Ann","user_email":"a@x","organization_id":"org-1","auth_token":"tok\"en"})");
    auto app = make_app(t.path());
    struct Case {
        const char* cmd;
        const char* args;
        const char* reply;
    };
    // The cases run in order on one app, so later ones see earlier writes: get_setup_completed
    // stays false through the three refused set calls and turns true only after the accepted one.
    // A command without arguments ignores extra keys, and a successful set answers null.
    const Case cases[] = {
        {"get_salt", "{}", "ok:[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]"},
        {"get_user_name", "{}", "ok:\"Ann\""},
        {"get_user_email", "{\"ignored\":1}", "ok:\"a@x\""},
        {"get_organization_id", "{}", "ok:\"org-1\""},
        {"get_auth_token", "{}", "ok:\"tok\\\"en\""},
        {"get_setup_completed", "{}", "ok:false"},
        {"set_setup_completed", "{}",
         "err:invalid args `completed` for command `set_setup_completed`: command set_setup_completed missing required key completed"},
        {"set_setup_completed", R"({"completed":"true"})",
         "err:invalid args `completed` for command `set_setup_completed`: invalid type: string \"true\", expected a boolean"},
        {"set_setup_completed", R"({"completed":null})",
         "err:invalid args `completed` for command `set_setup_completed`: invalid type: null, expected a boolean"},
        {"get_setup_completed", "{}", "ok:false"},
        {"set_setup_completed", R"({"completed":true})", "ok:null"},
        {"get_setup_completed", "{}", "ok:true"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(*app, c.cmd, c.args), c.reply) << c.cmd << " " << c.args;
}

// A bytes payload has no keys: a command that needs one fails and names its first required key,
// while a command that reads no arguments answers as usual.
TEST(Dispatch, BytesPayloadNamesTheFirstKey) {
    TempDir t;
    auto app = make_app(t.path());
    core::Payload bytes = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(answer(*app, "set_setup_completed", bytes),
              "err:invalid args `completed` for command `set_setup_completed`: command set_setup_completed expected a value for key "
              "completed but the IPC call used a bytes payload");
    // No settings file exists in this directory, so the user name is the empty string.
    EXPECT_EQ(answer(*app, "get_user_name", bytes), "ok:\"\"");
}

// ArgReader is tested on its own under the command name "cmd_x", which every message repeats.
TEST(Dispatch, ArgumentKindsAndTheirMessages) {
    // The argument readers on their own, for the kinds no built command of this table uses yet.
    struct Case {
        const char* args;
        const char* key;
        int kind;  // 0 text, 1 optional text, 2 boolean, 3 port, 4 byte list
        const char* result;
    };
    // optional_text treats a missing key and null alike as absent but still refuses other types.
    // port takes integers 0 to 65535 only: 70000 and -1 are out of range ("invalid value"), while
    // 80.0 and "80" are the wrong type even though their value would fit. byte_list wants an array
    // of 0 to 255 and does not decode a string.
    const Case cases[] = {
        {R"({"k":"v"})", "k", 0, "v"},
        {R"({"k":1})", "k", 0, "invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a string"},
        {R"({})", "k", 0, "invalid args `k` for command `cmd_x`: command cmd_x missing required key k"},
        {R"({})", "k", 1, "<none>"},
        {R"({"k":null})", "k", 1, "<none>"},
        {R"({"k":"v"})", "k", 1, "v"},
        {R"({"k":[]})", "k", 1, "invalid args `k` for command `cmd_x`: invalid type: sequence, expected a string"},
        {R"({"k":false})", "k", 2, "false"},
        {R"({"k":0})", "k", 2, "invalid args `k` for command `cmd_x`: invalid type: integer `0`, expected a boolean"},
        {R"({"k":65535})", "k", 3, "65535"},
        {R"({"k":0})", "k", 3, "0"},
        {R"({"k":70000})", "k", 3, "invalid args `k` for command `cmd_x`: invalid value: integer `70000`, expected u16"},
        {R"({"k":-1})", "k", 3, "invalid args `k` for command `cmd_x`: invalid value: integer `-1`, expected u16"},
        {R"({"k":80.0})", "k", 3, "invalid args `k` for command `cmd_x`: invalid type: floating point `80.0`, expected u16"},
        {R"({"k":"80"})", "k", 3, "invalid args `k` for command `cmd_x`: invalid type: string \"80\", expected u16"},
        {R"({"k":[0,1,255]})", "k", 4, "0,1,255"},
        {R"({"k":[]})", "k", 4, ""},
        {R"({"k":[1,300]})", "k", 4, "invalid args `k` for command `cmd_x`: invalid value: integer `300`, expected u8"},
        {R"({"k":"AQI="})", "k", 4, "invalid args `k` for command `cmd_x`: invalid type: string \"AQI=\", expected a sequence"},
    };
    for (const auto& c : cases) {
        core::Payload p = json::parse(c.args);
        core::ArgReader r("cmd_x", p);
        std::string got;
        switch (c.kind) {
            case 0: { auto v = r.text(c.key); got = v ? *v : v.error(); break; }
            case 1: { auto v = r.optional_text(c.key); got = v ? v->value_or("<none>") : v.error(); break; }
            case 2: { auto v = r.boolean(c.key); got = v ? (*v ? "true" : "false") : v.error(); break; }
            case 3: { auto v = r.port(c.key); got = v ? std::to_string(*v) : v.error(); break; }
            case 4: {
                auto v = r.byte_list(c.key);
                if (!v) { got = v.error(); break; }
                // The bytes are joined with commas, so an empty list gives the empty string of the
                // [] case.
                for (std::size_t i = 0; i < v->size(); ++i) got += (i ? "," : "") + std::to_string((*v)[i]);
                break;
            }
        }
        EXPECT_EQ(got, c.result) << c.args << " kind " << c.kind;
    }
}

TEST(Dispatch, AsynchronousCommandsAnswerLaterAndFailuresAreCaught) {
    TempDir t;
    auto app = make_app(t.path());
    // A table of its own, outside the app's commands, is passed to invoke_and_wait here.
    core::CommandTable table;
    std::thread worker;
    // An asynchronous handler gets a Responder it may call after it has returned; here a worker
    // thread answers.
    table.add_async("slow_cmd", [&](core::CommandCall& c, core::Responder respond) {
        auto text = c.args.text("v");  // arguments are taken before the handler returns
        // Only copies of respond and of the already-read text go to the thread, so the call object
        // is not used once the handler has returned.
        worker = std::thread([respond, text] {
            respond(text ? core::Reply("\"" + *text + "\"") : core::Reply(std::unexpected(text.error())));
        });
    });
    // The exception escapes while the guard of the db slot is still held; the table catches it and
    // answers with an error that carries its message.
    table.add("throws_cmd", [](core::CommandCall& c) -> core::Reply {
        auto guard = c.state().db.lock();
        if (!guard) return std::unexpected(guard.error());
        throw std::runtime_error("boom");
    });
    // invoke_and_wait blocks until the worker has responded, so the join after it only ends the
    // finished thread.
    EXPECT_EQ(*core::invoke_and_wait(table, *app, "slow_cmd", json::parse(R"({"v":"later"})")), "\"later\"");
    worker.join();
    // A missing key is still answered from the worker. worker was joined first because
    // move-assigning a new thread to a still joinable std::thread ends the process.
    EXPECT_EQ(core::invoke_and_wait(table, *app, "slow_cmd", json::object()).error(),
              "invalid args `v` for command `slow_cmd`: command slow_cmd missing required key v");
    worker.join();
    // A command that fails abnormally inside the db slot is answered, and poisons the slot.
    auto first = core::invoke_and_wait(table, *app, "throws_cmd", json::object());
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("boom"), std::string::npos);
    // The second call never reaches the throw: lock already refuses the poisoned slot and the
    // handler returns that error.
    EXPECT_EQ(core::invoke_and_wait(table, *app, "throws_cmd", json::object()).error(), "poisoned lock: another task failed inside");
    // get_user_name does not lock the db slot, so it still answers.
    EXPECT_EQ(*core::invoke_and_wait(*app, "get_user_name", json::object()), "\"\"");
}

TEST(Dispatch, PoisonedSlotAnswersTheTextFromThenOn) {
    TempDir t;
    auto app = make_app(t.path());
    auto& state = app->state();
    // The exception leaves the scope while the guard is alive, which is what poisons the slot.
    try {
        auto guard = state.db.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("failure inside the db slot");
    } catch (const std::runtime_error&) {
    }
    // Two tries show the poisoning lasts and is not cleared by one refused lock.
    for (int i = 0; i < 2; ++i) {
        auto again = state.db.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // The other slots work.
    {
        // The first dereference reaches the guarded value through the guard, the second the value
        // itself.
        auto key = state.db_key.lock();
        ASSERT_TRUE(key);
        **key = util::SecretString("k");
    }
    EXPECT_TRUE(state.db_key.lock());
    EXPECT_TRUE(state.sync_engine.lock());
    // A lock released normally, or an exception caught inside the lock, poisons nothing.
    {
        auto key = state.db_key.lock();
        try {
            throw std::runtime_error("handled");
        } catch (...) {
        }
    }
    EXPECT_TRUE(state.db_key.lock());
}

// setup_app_storage records the directory from the options and the fixed file names without
// touching the file system.
TEST(SetupHook, RegistersTheStorageConfiguration) {
    TempDir t;
    core::AppOptions o;
    o.data_dir = t.path() / "base";
    core::App app(o);
    EXPECT_EQ(app.storage(), nullptr);
    ASSERT_TRUE(core::setup_app_storage(app));
    ASSERT_NE(app.storage(), nullptr);
    EXPECT_EQ(app.storage()->base_dir, t.path() / "base");
    EXPECT_EQ(app.storage()->db_file_name, "quild-client.db");
    EXPECT_EQ(app.storage()->files_dir, "data/files");
    EXPECT_FALSE(std::filesystem::exists(t.path() / "base"));  // creates no directory
    // A second registration keeps the first.
    EXPECT_FALSE(app.manage_storage(core::new_storage_config("/elsewhere", "x.db", "f")));
    EXPECT_EQ(app.storage()->base_dir, t.path() / "base");
}

// HOME and XDG_DATA_HOME are process-wide, so their values are saved here and put back at the end.
TEST(SetupHook, DataDirectoryFromTheEnvironment) {
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string saved_xdg = xdg ? xdg : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    // An absolute XDG_DATA_HOME is used as is, with the application id appended.
    EXPECT_EQ(*core::resolve_app_data_dir(), std::filesystem::path("/tmp/xdg-data/io.quild.client"));
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_DATA_HOME is ignored and the path falls back to HOME/.local/share.
    EXPECT_EQ(*core::resolve_app_data_dir(), std::filesystem::path("/home/someone/.local/share/io.quild.client"));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // A default App has no data directory, so set-up must resolve one from the now empty
    // environment and fails.
    core::App app;
    auto r = core::setup_app_storage(app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to resolve app data dir: ")) << r.error();
    // A failed set-up registers no storage configuration.
    EXPECT_EQ(app.storage(), nullptr);
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
    if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}
