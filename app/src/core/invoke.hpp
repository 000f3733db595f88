#pragma once
// Command dispatch: the front end calls a command by name with a JSON object of arguments and
// gets a JSON value or an error text back.
//
// invoke_handler matches the name exactly against the command table. A name it does not know
// is declined (returns false, the responder untouched); the shell then answers
// "Command {command} not found". A known command takes its arguments in a fixed order (JSON
// members first, then the injected state/storage) through ArgReader, whose first failure ends
// the call with its "invalid args ..." text, runs, and answers through the responder exactly
// once. Ordinary commands answer before invoke_handler returns; an asynchronous command (sign-in)
// may answer later from another thread.
//
// Command groups join the table in command_table() (invoke.cpp): each group has a
// register_*_commands(CommandTable&) function.
#include "core/app_state.hpp"
#include "util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace core {

// A command's answer: the JSON text of its value, or its error message.
using Reply = util::Result<std::string>;
// Called exactly once with the answer; may be called from any thread.
using Responder = std::function<void(Reply)>;

// The arguments as the shell hands them over: a JSON object of named members, or a raw byte
// payload (which carries no named members).
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Invocation {
    std::string command;
    Payload args;
    App* app = nullptr;
    Responder respond;
};

// "Command {command} not found".
std::string not_found_message(std::string_view command);
// "invalid args `{key}` for command `{command}`: {error}".
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view error);

// Takes the named arguments of one call. Each getter gives the value or the complete
// "invalid args ..." text for that key.
class ArgReader {
public:
    ArgReader(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

    [[nodiscard]] util::Result<std::string> text(std::string_view key) const;
    [[nodiscard]] util::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    [[nodiscard]] util::Result<bool> boolean(std::string_view key) const;
    [[nodiscard]] util::Result<std::uint16_t> port(std::string_view key) const;
    [[nodiscard]] util::Result<std::vector<std::uint8_t>> byte_list(std::string_view key) const;
    // An input record read with the reader of json_forms.hpp.
    template <class T>
    [[nodiscard]] util::Result<T> record(std::string_view key, util::Result<T> (*reader)(const nlohmann::json&)) const {
        auto v = member(key, false);
        if (!v) return std::unexpected(v.error());
        auto r = reader(**v);
        if (!r) return std::unexpected(invalid_args_message(command_, key, r.error()));
        return std::move(*r);
    }
    // The JSON value of a required member, present (null included); for custom readers.
    [[nodiscard]] util::Result<const nlohmann::json*> required(std::string_view key) const { return member(key, false); }
    const std::string& command() const { return command_; }

private:
    // The member's value; nullptr when optional and absent. Errors: missing key, bytes payload.
    util::Result<const nlohmann::json*> member(std::string_view key, bool optional) const;
    std::string command_;
    const Payload& payload_;
};

// One call as a handler sees it. It refers to the invocation, so it is valid only while the
// handler runs: an asynchronous handler takes its arguments out before it returns.
struct CommandCall {
    const std::string& command;
    ArgReader args;
    App& app;

    AppState& state() { return app.state(); }
    // The injected storage configuration; an error when the set-up hook has not registered it.
    [[nodiscard]] util::Result<const StorageConfig*> storage() const;
};

using SyncHandler = std::function<Reply(CommandCall&)>;
using AsyncHandler = std::function<void(CommandCall&, Responder)>;

class CommandTable {
public:
    void add(std::string name, SyncHandler handler);
    // The handler must call the responder exactly once, now or later from any thread.
    void add_async(std::string name, AsyncHandler handler);
    bool contains(std::string_view name) const { return entries_.contains(std::string(name)); }
    std::vector<std::string> names() const;

    struct Entry {
        SyncHandler sync;
        AsyncHandler async;
    };
    const Entry* find(std::string_view name) const;

private:
    std::unordered_map<std::string, Entry> entries_;
};

// The program's commands, built once.
const CommandTable& command_table();

// The command handler. Returns false (without answering) for an unknown name.
bool invoke_handler(Invocation invocation);
// The same against a given table.
bool dispatch(const CommandTable& table, Invocation invocation);

// Runs one call and waits for its answer; an unknown name answers "Command {command} not found".
// For hosts that need the answer in place (tests, the test host).
Reply invoke_and_wait(App& app, std::string_view command, Payload args);
Reply invoke_and_wait(const CommandTable& table, App& app, std::string_view command, Payload args);

// JSON text helpers for handlers.
std::string json_bool(bool v);
inline constexpr std::string_view kJsonNull = "null";

}  // namespace core
