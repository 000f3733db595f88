/*
 * Reads command arguments and dispatches calls through the command table. ArgReader finds named
 * members of a JSON-object payload and runs a json_forms reader on each, turning any reader error
 * into the "invalid args" text. command_table builds the table once from each group's register
 * function. dispatch runs a sync handler and answers through the responder itself, or gives an
 * async handler a responder wrapped so that only its first answer is delivered. invoke_and_wait
 * routes the responder into a promise so a caller can block on the answer.
 */
#include "core/invoke.hpp"

#include "core/commands.hpp"
#include "core/json_forms.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>

namespace core {

using nlohmann::json;

std::string not_found_message(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view error) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

util::Result<const json*> ArgReader::member(std::string_view key, bool optional) const {
    // A bytes payload has no named members, so every key lookup on it fails with this text.
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
        return std::unexpected(invalid_args_message(
            command_, key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
    }
    const json& obj = std::get<json>(payload_);
    // A JSON payload that is not an object counts as having no members: required keys report
    // "missing", optional ones read as absent.
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end()) return &*it;
    }
    // An absent optional key gives nullptr; a present JSON null gives a pointer to that null,
    // which the reader then judges.
    if (optional) return static_cast<const json*>(nullptr);
    return std::unexpected(invalid_args_message(command_, key, fmt::format("command {} missing required key {}", command_, key)));
}

namespace {
template <class T>
util::Result<T> checked(const std::string& command, std::string_view key, util::Result<T> r) {
    if (!r) return std::unexpected(invalid_args_message(command, key, r.error()));
    return std::move(*r);
}
}  // namespace

util::Result<std::string> ArgReader::text(std::string_view key) const {
    auto v = member(key, false);
    if (!v) return std::unexpected(v.error());
    return checked(command_, key, json_forms::read_text(**v));
}

util::Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    auto v = member(key, true);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::string>();
    return checked(command_, key, json_forms::read_optional_text(**v));
}

util::Result<bool> ArgReader::boolean(std::string_view key) const {
    auto v = member(key, false);
    if (!v) return std::unexpected(v.error());
    return checked(command_, key, json_forms::read_bool(**v));
}

util::Result<std::uint16_t> ArgReader::port(std::string_view key) const {
    auto v = member(key, false);
    if (!v) return std::unexpected(v.error());
    return checked(command_, key, json_forms::read_u16(**v));
}

util::Result<std::vector<std::uint8_t>> ArgReader::byte_list(std::string_view key) const {
    auto v = member(key, false);
    if (!v) return std::unexpected(v.error());
    return checked(command_, key, json_forms::read_bytes(**v));
}

util::Result<const StorageConfig*> CommandCall::storage() const {
    const StorageConfig* s = app.storage();
    if (!s) return std::unexpected(fmt::format("state not managed for argument `storage` of command `{}`", command));
    return s;
}

// A second add under the same name replaces the earlier entry; a sync entry leaves async empty,
// and add_async leaves sync empty.
void CommandTable::add(std::string name, SyncHandler handler) { entries_[std::move(name)] = Entry{std::move(handler), {}}; }

void CommandTable::add_async(std::string name, AsyncHandler handler) {
    entries_[std::move(name)] = Entry{{}, std::move(handler)};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    // Names come out in the unordered map's iteration order, not sorted.
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

const CommandTable& command_table() {
    // A function-local static, so the table is built once on first use, and C++ makes that
    // initialisation thread-safe.
    static const CommandTable table = [] {
        CommandTable t;
        // Each group of commands registers itself here.
        register_store_commands(t);
        register_record_commands(t);
        register_auth_commands(t);
        register_session_commands(t);
        register_sync_commands(t);
        register_engine_commands(t);
        return t;
    }();
    return table;
}

namespace {
std::string failure_text(std::string_view command, const char* what) {
    return fmt::format("command {} failed: {}", command, what);
}
}  // namespace

bool invoke_handler(Invocation inv) { return dispatch(command_table(), std::move(inv)); }

bool dispatch(const CommandTable& table, Invocation inv) {
    // Every name is 5 to 32 characters long: anything else is declined without a lookup.
    if (inv.command.size() < 5 || inv.command.size() > 32) return false;
    const CommandTable::Entry* entry = table.find(inv.command);
    if (!entry) return false;
    // ArgReader keeps a reference to inv.args, so call is valid only while inv lives in this
    // frame.
    CommandCall call{inv.command, ArgReader(inv.command, inv.args), *inv.app};
    if (entry->async) {
        // The handler owns the responder from here on; a failure before it handed the
        // responder on is answered here so the call never stays unanswered.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Responder once = [answered, respond = std::move(inv.respond)](Reply r) {
            if (!answered->exchange(true)) respond(std::move(r));
        };
        try {
            entry->async(call, once);
        } catch (const std::exception& e) {
            // If the handler had already answered before throwing, the flag is set and this error
            // answer is dropped.
            once(std::unexpected(failure_text(inv.command, e.what())));
        } catch (...) {
            once(std::unexpected(failure_text(inv.command, "unknown error")));
        }
        // true means the command was found, even though its answer may still be pending on another
        // thread.
        return true;
    }
    Reply reply;
    try {
        // A thrown exception becomes the error reply "command {name} failed: {what}", so a sync
        // call is always answered before dispatch returns.
        reply = entry->sync(call);
    } catch (const std::exception& e) {
        reply = std::unexpected(failure_text(inv.command, e.what()));
    } catch (...) {
        reply = std::unexpected(failure_text(inv.command, "unknown error"));
    }
    inv.respond(std::move(reply));
    return true;
}

Reply invoke_and_wait(App& app, std::string_view command, Payload args) {
    return invoke_and_wait(command_table(), app, command, std::move(args));
}

Reply invoke_and_wait(const CommandTable& table, App& app, std::string_view command, Payload args) {
    // Shared because the responder may be copied and called on another thread after this frame's
    // locals are gone.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv{std::string(command), std::move(args), &app, [promise](Reply r) { promise->set_value(std::move(r)); }};
    // A declined name never calls the responder, so the not-found answer is produced here instead
    // of waiting on a future that would never be set.
    if (!dispatch(table, std::move(inv))) return std::unexpected(not_found_message(command));
    // Blocks until the handler's responder sets the value.
    return future.get();
}

std::string json_bool(bool v) { return v ? "true" : "false"; }

}  // namespace core
