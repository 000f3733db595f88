/*
 * Turns page messages into calls and routes them. parse_message checks size and shape and yields a
 * Call. BridgeCore::handle then sends plain names to the application's command handler and
 * "plugin:" names through handle_plugin, which checks the resolved permission table first. Every
 * path ends in one reply, and envelope turns its Result into the JSON the page reads. The table is
 * held by reference, so it must outlive the BridgeCore.
 */
#include "bridge/bridge_core.hpp"

#include <fmt/format.h>

#include "core/args_json.hpp"
#include "util/result.hpp"

namespace bridge {

using nlohmann::json;

util::Result<Call> parse_message(std::string_view text) {
    // The size check runs before any parsing. The message text names the same limit as
    // kMaxMessageBytes.
    if (text.size() > kMaxMessageBytes)
        return std::unexpected(fmt::format("Bridge message too large: {} bytes (limit 160 MiB)", text.size()));
    // Long byte arrays (uploaded files) stay compact while they travel to the command.
    auto parsed = args_json::parse(text);
    // A too-deep document keeps its own reason. Every other parse failure and any non-object top
    // level share one message.
    if (!parsed && parsed.error() == args_json::kTooDeep)
        return std::unexpected(fmt::format("Invalid bridge message: {}", args_json::kTooDeep));
    if (!parsed || !parsed->is_object()) return std::unexpected("Invalid bridge message: not a JSON object");
    json& doc = *parsed;
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return std::unexpected("Invalid bridge message: no command name");
    Call call;
    call.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    // Missing or null args become {}; any other value, arrays included, is moved through
    // unchanged.
    call.args = (args == doc.end() || args->is_null()) ? json::object() : std::move(*args);
    return call;
}

BridgeCore::BridgeCore(const permissions::ResolvedTable& table, CommandHandler commands,
                       SaveDialog save_dialog, std::filesystem::path app_data_dir)
    : table_(table),
      commands_(std::move(commands)),
      save_dialog_(std::move(save_dialog)),
      app_data_dir_(std::move(app_data_dir)) {}

std::string BridgeCore::envelope(const Result& result) {
    // An empty value text is sent as null, so a command can reply "" for no value. A non-empty
    // value is spliced in as is and must already be valid JSON.
    if (result) return "{\"ok\":true,\"value\":" + (result->empty() ? std::string("null") : *result) + "}";
    // The error text is encoded as a JSON string on one line, with invalid UTF-8 replaced rather
    // than throwing.
    return "{\"ok\":false,\"error\":" + json(result.error()).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

void BridgeCore::handle(const permissions::Caller& caller, const std::string& cmd, const json& args,
                        Reply reply) const {
    // Only names that begin "plugin:" are checked against the permission table.
    if (cmd.starts_with("plugin:")) {
        handle_plugin(caller, cmd, args, std::move(reply));
        return;
    }
    // The application's own commands need no grant.
    if (!commands_ || !commands_(cmd, args, reply)) reply(std::unexpected("Command " + cmd + " not found"));
}

void BridgeCore::handle_plugin(const permissions::Caller& caller, const std::string& cmd, const json& args,
                               Reply reply) const {
    // The ACL check comes before any dispatch. A refusal replies with its "not allowed by ACL"
    // text.
    if (auto allowed = permissions::check_command(table_, cmd, caller); !allowed) {
        reply(std::unexpected(allowed.error()));
        return;
    }
    if (cmd == "plugin:dialog|save" && save_dialog_) {
        // Only an object under "options" is forwarded; anything else becomes {}.
        const json options = args.is_object() && args.contains("options") && args["options"].is_object()
                                 ? args["options"]
                                 : json::object();
        save_dialog_(options, std::move(reply));
        return;
    }
    // Each path-like argument that is a string must pass check_fs_path, and the first refusal
    // replies and stops. Non-string values are skipped.
    if (cmd.starts_with("plugin:fs|") && args.is_object()) {
        for (const char* key : {"path", "fromPath", "toPath", "oldPath", "newPath"}) {
            auto it = args.find(key);
            if (it == args.end() || !it->is_string()) continue;
            if (auto ok = permissions::check_fs_path(table_, cmd, caller, app_data_dir_, it->get<std::string>()); !ok) {
                reply(std::unexpected(ok.error()));
                return;
            }
        }
    }
    // Every permitted plug-in command other than the handled save dialog ends here, including fs
    // commands whose paths passed.
    reply(std::unexpected("Command " + cmd + " is not available"));
}

}  // namespace bridge
