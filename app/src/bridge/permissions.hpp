#pragma once
// Permissions on the shell's plug-in commands: capabilities (which windows, which origins, which
// permission identifiers) are resolved against the plug-ins' permission catalogues into a fixed
// table, which every plug-in command call is checked against. The application's own commands are
// outside this system.
#include <cstddef>

#include "util/result.hpp"
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace permissions {

struct Grant {
    bool local = true;                     // execution context: the embedded front end
    std::vector<std::string> remote_urls;  // patterns of remote origins (remote context)
    std::vector<std::string> windows;      // window label patterns
    std::vector<std::string> webviews;     // web view label patterns
    std::optional<std::size_t> scope;      // command-specific scope reference
};

struct ScopeEntries {
    std::vector<nlohmann::json> allow;  // each {"path": pattern}
    std::vector<nlohmann::json> deny;
};

struct ResolvedTable {
    std::map<std::string, std::vector<Grant>> allowed;  // full command name -> grants
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::size_t, ScopeEntries> command_scopes;
    std::map<std::string, ScopeEntries> global_scopes;  // plug-in key ("fs") -> entries
    bool app_commands = false;  // no permission manifest for the application's own commands

    [[nodiscard]] std::size_t grant_count() const;
};

struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;  // identifiers, in order
};

[[nodiscard]] util::Result<Capability> parse_capability(std::string_view json_text);

// Expands each capability's identifiers depth-first against the catalogue.
[[nodiscard]] util::Result<ResolvedTable> resolve(
    const nlohmann::json& catalog, const std::vector<Capability>& capabilities);

// The table of the built-in configuration (catalogue and capability compiled into the program).
[[nodiscard]] util::Result<ResolvedTable> resolve_builtin();

struct Caller {
    std::string window;   // label of the calling window
    std::string webview;  // label of its web view
    bool local = true;    // page of the embedded front end
    std::string origin;   // the page's origin when it is remote
};

// "Command {name} not allowed by ACL" when no grant applies (or a deny grant does).
[[nodiscard]] util::Status check_command(const ResolvedTable& table,
                                         std::string_view full_name,
                                         const Caller& caller);

// fs scope: the path in canonical absolute form against the global fs scope and the
// command-specific scopes of the applicable grants ($APPDATA = app_data_dir); "forbidden path: "
// followed by the path when it is not admitted.
[[nodiscard]] util::Status check_fs_path(const ResolvedTable& table,
                                         std::string_view full_name,
                                         const Caller& caller,
                                         const std::filesystem::path& app_data_dir,
                                         std::string_view path);

// '*' matches any run of characters within one path component, '?' one character, '\' escapes.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text, bool ignore_case,
                              bool slash_is_separator);

}  // namespace permissions
