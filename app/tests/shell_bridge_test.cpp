// The bridge core: message parsing, routing of application and plug-in commands, reply envelopes.
#include <gtest/gtest.h>

#include <optional>

#include "bridge/bridge_core.hpp"

namespace {

using nlohmann::json;

// Exercises the bridge core through a harness that builds one BridgeCore over the built-in
// permission table, an application handler and a save-dialog handler, then sends it commands as a
// chosen caller. The harness records each name the application handler receives and the options
// the save handler got, so a test can check both the reply and which side produced it. Routing
// cases compare whole Result values, including the exact error text. Parsing and envelope tests
// call parse_message and the static envelope directly, without a harness. The permission table is
// resolved once and shared by every harness.
const permissions::ResolvedTable& table() {
    static const permissions::ResolvedTable t = *permissions::resolve_builtin();
    return t;
}

struct Harness {
    std::vector<std::string> app_calls;
    // Empty until the save handler runs; Routing checks that the plugin:dialog|save case filled it
    // with the options object taken from args.
    std::optional<json> save_options;
    // The application handler answers two names and returns false for any other; the routing cases
    // show that a false return becomes "Command NAME not found". The save handler answers a fixed
    // path already written as a JSON string.
    bridge::BridgeCore core{
        table(),
        [this](const std::string& name, const json&, bridge::Reply reply) {
            app_calls.push_back(name);
            if (name == "get_auth_token") {
                reply(std::unexpected("No token found"));
                return true;
            }
            if (name == "get_setup_completed") {
                reply("false");
                return true;
            }
            return false;
        },
        [this](const json& options, bridge::Reply reply) {
            save_options = options;
            reply("\"/home/u/quild-enrollment.quild\"");
        },
        "/tmp/quild-appdata"};

    // handle answers through a callback, and this keeps the reply it receives before returning. An
    // unanswered command fails the test and yields "no answer", so the comparison still has a
    // value to work with. The default caller is window and webview "main", local, with no origin.
    bridge::Result call(const std::string& cmd, const json& args = json::object(),
                        const permissions::Caller& caller = {"main", "main", true, ""}) {
        std::optional<bridge::Result> out;
        core.handle(caller, cmd, args, [&](bridge::Result r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << cmd << " was not answered";
        return out.value_or(std::unexpected("no answer"));
    }
};

TEST(ShellBridge, Routing) {
    Harness h;
    struct Case {
        std::string cmd;
        json args;
        bridge::Result expected;
    };
    // Names match case-sensitively. plugin:dialog|message passes the ACL but has no
    // implementation. The fs cases show the path scope is checked before availability: /etc/passwd
    // is refused as a path, while a path inside the data directory gets through to "not
    // available". rename checks newPath as well as oldPath.
    const Case cases[] = {
        {"get_setup_completed", json::object(), "false"},
        {"get_auth_token", json::object(), std::unexpected("No token found")},
        {"no_such_command", json::object(), std::unexpected("Command no_such_command not found")},
        {"Get_Setup_Completed", json::object(), std::unexpected("Command Get_Setup_Completed not found")},
        {"plugin:dialog|save", {{"options", {{"defaultPath", "quild-enrollment.quild"}}}},
         "\"/home/u/quild-enrollment.quild\""},
        {"plugin:dialog|message", json::object(), std::unexpected("Command plugin:dialog|message is not available")},
        {"plugin:window|close", json::object(), std::unexpected("Command plugin:window|close not allowed by ACL")},
        {"plugin:nope|x", json::object(), std::unexpected("Command plugin:nope|x not allowed by ACL")},
        {"plugin:fs|read_text_file", {{"path", "/etc/passwd"}}, std::unexpected("forbidden path: /etc/passwd")},
        {"plugin:fs|read_text_file", {{"path", "/tmp/quild-appdata/settings.dat"}},
         std::unexpected("Command plugin:fs|read_text_file is not available")},
        {"plugin:fs|rename", {{"oldPath", "/tmp/quild-appdata/a"}, {"newPath", "/tmp/b"}},
         std::unexpected("forbidden path: /tmp/b")},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call(c.cmd, c.args), c.expected) << c.cmd;
    ASSERT_TRUE(h.save_options.has_value());
    EXPECT_EQ(h.save_options->at("defaultPath"), "quild-enrollment.quild");
    // Plug-in names never reach the application's handler.
    for (const auto& name : h.app_calls) EXPECT_FALSE(name.starts_with("plugin:")) << name;
}

// The same granted command is refused when it comes from window "settings" or from a non-local
// origin, and the save handler never runs.
TEST(ShellBridge, PluginCommandsFromAnotherWindowOrARemoteOriginAreRefused) {
    Harness h;
    EXPECT_EQ(h.call("plugin:dialog|save", json::object(), {"settings", "settings", true, ""}),
              bridge::Result(std::unexpected("Command plugin:dialog|save not allowed by ACL")));
    EXPECT_EQ(h.call("plugin:dialog|save", json::object(), {"main", "main", false, "https://x.example"}),
              bridge::Result(std::unexpected("Command plugin:dialog|save not allowed by ACL")));
    EXPECT_FALSE(h.save_options.has_value());
    // Application commands need no grant.
    EXPECT_EQ(h.call("get_setup_completed", json::object(), {"settings", "settings", true, ""}),
              bridge::Result("false"));
}

// A missing or null args field becomes an empty object. Empty input, a non-object, a non-string
// cmd, a missing cmd and truncated JSON each fail with the "Invalid bridge message" prefix.
TEST(ShellBridge, MessageParsing) {
    auto call = bridge::parse_message(R"({"cmd":"get_debtor","args":{"id":"x"}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->cmd, "get_debtor");
    EXPECT_EQ(call->args, (json{{"id", "x"}}));

    auto no_args = bridge::parse_message(R"({"cmd":"logout"})");
    ASSERT_TRUE(no_args.has_value());
    EXPECT_EQ(no_args->args, json::object());
    auto null_args = bridge::parse_message(R"({"cmd":"logout","args":null})");
    ASSERT_TRUE(null_args.has_value());
    EXPECT_EQ(null_args->args, json::object());

    for (const char* bad : {"", "[]", "{\"cmd\":1}", "{\"args\":{}}", "{\"cmd\":\"x\""}) {
        auto r = bridge::parse_message(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_TRUE(r.error().starts_with("Invalid bridge message")) << r.error();
    }

    // 100 000 nested arrays are rejected by the depth limit of 128 rather than parsed.
    std::string deep = R"({"cmd":"insert_debtor","args":{"input":{"data":)" + std::string(100'000, '[') +
                       std::string(100'000, ']') + "}}}";
    auto too_deep = bridge::parse_message(deep);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), "Invalid bridge message: JSON nested deeper than 128 levels");

    // The payload alone is kMaxMessageBytes, so the framing around it pushes the message over the
    // limit; the error reports the whole message size.
    std::string big = R"({"cmd":"upload_document","args":{"x":")";
    big.append(bridge::kMaxMessageBytes, 'a');
    big += "\"}}";
    auto too_big = bridge::parse_message(big);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(), "Bridge message too large: " + std::to_string(big.size()) + " bytes (limit 160 MiB)");
}

// A success value is spliced into the envelope as raw JSON rather than quoted. An error is escaped
// as a string, so it is compared after parsing.
TEST(ShellBridge, Envelopes) {
    EXPECT_EQ(bridge::BridgeCore::envelope(std::string("[1,2]")), R"({"ok":true,"value":[1,2]})");
    EXPECT_EQ(bridge::BridgeCore::envelope(std::string("null")), R"({"ok":true,"value":null})");
    const auto failure = bridge::BridgeCore::envelope(std::unexpected(std::string("bad \"quote\"\n")));
    EXPECT_EQ(json::parse(failure), (json{{"ok", false}, {"error", "bad \"quote\"\n"}}));
}

}  // namespace
