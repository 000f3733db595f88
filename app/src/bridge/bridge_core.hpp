#pragma once
// The command bridge between a page and the native side, independent of how messages travel
// (the window's script message handler, the test host's HTTP endpoint). Application commands go
// to the command handler; "plugin:..." names pass the permission check and go to the plug-in
// handlers. Nothing here logs command arguments or results.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/permissions.hpp"
#include "util/result.hpp"

namespace bridge {

// One bridge message (command name plus arguments) may be at most this large.
inline constexpr std::size_t kMaxMessageBytes = 160u * 1024u * 1024u;

// A call's answer: the JSON text of its value, or its error message.
using Result = util::Result<std::string>;
// Answers one call; called exactly once, possibly from another thread.
using Reply = std::function<void(Result)>;
// The application's command handler: returns false (without replying) for names it does not know.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, Reply reply)>;
// The save dialog: answers the chosen path text or null.
using SaveDialog = std::function<void(const nlohmann::json& options, Reply reply)>;

struct Call {
    std::string cmd;
    nlohmann::json args;  // an object; {} when the message has none
};

// Parses {"cmd": NAME, "args": {...}} with the size cap.
[[nodiscard]] util::Result<Call> parse_message(std::string_view text);

class BridgeCore {
public:
    BridgeCore(const permissions::ResolvedTable& table, CommandHandler commands, SaveDialog save_dialog,
               std::filesystem::path app_data_dir);

    void handle(const permissions::Caller& caller, const std::string& cmd, const nlohmann::json& args,
                Reply reply) const;

    // The reply envelope both transports send back to the page:
    // {"ok":true,"value":V} or {"ok":false,"error":"message text"}.
    static std::string envelope(const Result& result);

private:
    void handle_plugin(const permissions::Caller& caller, const std::string& cmd, const nlohmann::json& args,
                       Reply reply) const;

    const permissions::ResolvedTable& table_;
    CommandHandler commands_;
    SaveDialog save_dialog_;
    std::filesystem::path app_data_dir_;
};

}  // namespace bridge
