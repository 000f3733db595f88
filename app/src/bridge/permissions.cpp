/*
 * Builds and queries the access table for plug-in commands. resolve expands each capability's
 * permission identifiers through the catalogue's default lists, named sets and leaf permissions.
 * The result is allow and deny grants keyed by full command name, plus scope entries held per
 * command or per plug-in. check_command requires an applicable allow grant and no applicable deny
 * grant for the caller. check_fs_path matches a canonical path against the fs scope patterns with
 * glob_match. resolve_builtin wires this to the embedded catalogue and main capability.
 */
#include "bridge/permissions.hpp"

#include <cctype>
#include <functional>
#include <system_error>

#include "bridge/embedded.hpp"
#include "util/result.hpp"

namespace permissions {
namespace {

using nlohmann::json;

// Keeps only string items, and a non-array gives an empty list, so bad entries are dropped without
// an error.
std::vector<std::string> string_list(const json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& item : v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// "core:window:default" -> {"core:window", "default"}; "allow-save" within plugin p -> {p, ...}.
std::pair<std::string, std::string> split_identifier(std::string_view id, std::string_view current_plugin) {
    // An id without a colon belongs to current_plugin. At top level that is empty, which resolve
    // refuses.
    const auto colon = id.rfind(':');
    if (colon == std::string_view::npos) return {std::string(current_plugin), std::string(id)};
    return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

// Plug-in key without the "core:" prefix: the name used in commands and global scopes.
std::string short_plugin_name(std::string_view plugin) {
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return std::string(plugin);
}

bool pattern_matches_any(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (glob_match(p, label, false, false)) return true;
    return false;
}

// A local caller needs a local grant; a remote caller needs a non-local grant with a URL pattern
// matching its origin. Then the caller's webview or window label must match one of the grant's
// patterns, so a grant with neither list applies to nobody.
bool grant_applies(const Grant& grant, const Caller& caller) {
    if (caller.local) {
        if (!grant.local) return false;
    } else {
        if (grant.local) return false;
        bool origin_ok = false;
        for (const auto& url : grant.remote_urls)
            if (glob_match(url, caller.origin, false, false)) origin_ok = true;
        if (!origin_ok) return false;
    }
    return pattern_matches_any(grant.webviews, caller.webview) ||
           pattern_matches_any(grant.windows, caller.window);
}

// Returns pointers into the map's vectors, valid as long as the table is not changed.
std::vector<const Grant*> applicable(const std::map<std::string, std::vector<Grant>>& map,
                                     std::string_view name, const Caller& caller) {
    std::vector<const Grant*> out;
    const auto it = map.find(std::string(name));
    if (it == map.end()) return out;
    for (const auto& g : it->second)
        if (grant_applies(g, caller)) out.push_back(&g);
    return out;
}

// Backslash-escapes glob metacharacters so a real directory name matches literally once spliced
// into a pattern: "/data[1]" becomes "/data\[1\]".
std::string escape_glob(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

char fold(char c, bool ignore_case) {
    return ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

}  // namespace

// Counts allow grants only; deny grants are not included.
std::size_t ResolvedTable::grant_count() const {
    std::size_t n = 0;
    for (const auto& [name, grants] : allowed) n += grants.size();
    return n;
}

bool glob_match(std::string_view pattern, std::string_view text, bool ignore_case,
                bool slash_is_separator) {
    // Iterative matcher with one back-tracking point per '*' (the classic wildcard algorithm);
    // a '*' may not swallow a separator when slash_is_separator is set.
    std::size_t p = 0, t = 0;
    // star_p and star_t remember the last '*' and where in the text it currently ends. On a
    // mismatch the star takes one more character and matching resumes right after it.
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            char pc = pattern[p];
            std::size_t adv = 1;
            bool literal = false;
            // A backslash makes the next pattern character literal, so "\*" matches only '*'. A
            // lone trailing backslash is compared as itself.
            if (pc == '\\' && p + 1 < pattern.size()) {
                pc = pattern[p + 1];
                adv = 2;
                literal = true;
            }
            // With slash_is_separator set, '?' matches any single character except '/'.
            const bool one = !literal && pc == '?' && !(slash_is_separator && text[t] == '/');
            if (one || fold(pc, ignore_case) == fold(text[t], ignore_case)) {
                p += adv;
                ++t;
                continue;
            }
        }
        if (star_p != std::string_view::npos && !(slash_is_separator && text[star_t] == '/')) {
            p = star_p + 1;
            t = ++star_t;
            continue;
        }
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// "local" defaults to true when absent, and remote URLs are read only from an object under
// "remote". A non-string permission entry fails the whole capability, while non-strings in the
// label lists are skipped.
util::Result<Capability> parse_capability(std::string_view json_text) {
    const json doc = json::parse(json_text, nullptr, false);
    if (!doc.is_object()) return std::unexpected("Invalid capability: not a JSON object");
    Capability cap;
    cap.windows = string_list(doc.value("windows", json::array()));
    cap.webviews = string_list(doc.value("webviews", json::array()));
    cap.local = doc.value("local", true);
    if (doc.contains("remote") && doc["remote"].is_object())
        cap.remote_urls = string_list(doc["remote"].value("urls", json::array()));
    for (const auto& p : doc.value("permissions", json::array())) {
        if (!p.is_string()) return std::unexpected("Invalid capability: permission entries must be identifiers");
        cap.permissions.push_back(p.get<std::string>());
    }
    return cap;
}

util::Result<ResolvedTable> resolve(const json& catalog,
                                    const std::vector<Capability>& capabilities) {
    ResolvedTable table;
    if (!catalog.contains("plugins") || !catalog["plugins"].is_object())
        return std::unexpected("Invalid permission catalogue");
    const json& plugins = catalog["plugins"];
    // Scope ids are numbered across all capabilities, so each leaf permission with a non-empty
    // scope gets its own command_scopes slot.
    std::size_t next_scope = 0;

    for (const auto& cap : capabilities) {
        // Each grant carries the capability's caller restrictions.
        auto make_grant = [&]() {
            Grant g;
            g.local = cap.local;
            g.remote_urls = cap.remote_urls;
            g.windows = cap.windows;
            g.webviews = cap.webviews;
            return g;
        };
        std::function<util::Status(const std::string&, const std::string&, int)> expand;
        expand = [&](const std::string& plugin, const std::string& name,
                     int depth) -> util::Status {
            const std::string id = plugin + ":" + name;
            // A depth above 16 stops cyclic or very deep set references with an error.
            if (depth > 16) return std::unexpected("Permission " + id + " nests too deeply");
            if (!plugins.contains(plugin)) return std::unexpected("Permission " + id + " not found");
            const json& entry = plugins[plugin];
            std::vector<std::string> members;
            // Otherwise the name is looked up as a set before a leaf permission, so a set hides a
            // permission of the same name.
            if (name == "default") {
                members = string_list(entry.value("default", json::array()));
            } else if (entry.contains("sets") && entry["sets"].contains(name)) {
                members = string_list(entry["sets"][name]);
            } else if (entry.contains("permissions") && entry["permissions"].contains(name)) {
                const json& perm = entry["permissions"][name];
                const json commands = perm.value("commands", json::object());
                const auto allow = string_list(commands.value("allow", json::array()));
                const auto deny = string_list(commands.value("deny", json::array()));
                const json scope = perm.value("scope", json::object());
                const std::string short_name = short_plugin_name(plugin);
                // A leaf with no allow or deny commands contributes only its scope, and only to
                // the plug-in-wide global_scopes under the short name, such as "fs".
                if (allow.empty() && deny.empty()) {
                    auto& global = table.global_scopes[short_name];
                    for (const auto& e : scope.value("allow", json::array())) global.allow.push_back(e);
                    for (const auto& e : scope.value("deny", json::array())) global.deny.push_back(e);
                    return {};
                }
                std::optional<std::size_t> scope_ref;
                if (!scope.empty()) {
                    scope_ref = next_scope++;
                    auto& entries = table.command_scopes[*scope_ref];
                    for (const auto& e : scope.value("allow", json::array())) entries.allow.push_back(e);
                    for (const auto& e : scope.value("deny", json::array())) entries.deny.push_back(e);
                }
                // Names are built as "plugin:<short>|<command>": plug-in "fs" with command
                // "read_file" gives "plugin:fs|read_file", the name check_command receives. Allow
                // and deny grants share the same scope slot.
                for (const auto& c : allow) {
                    Grant g = make_grant();
                    g.scope = scope_ref;
                    table.allowed["plugin:" + short_name + "|" + c].push_back(std::move(g));
                }
                for (const auto& c : deny) {
                    Grant g = make_grant();
                    g.scope = scope_ref;
                    table.denied["plugin:" + short_name + "|" + c].push_back(std::move(g));
                }
                return {};
            } else {
                return std::unexpected("Permission " + id + " not found");
            }
            for (const auto& m : members) {
                // A member without a colon resolves within the current plug-in, so "allow-save"
                // inside dialog means dialog:allow-save.
                auto [p, n] = split_identifier(m, plugin);
                auto r = expand(p, n, depth + 1);
                if (!r) return r;
            }
            return {};
        };
        for (const auto& id : cap.permissions) {
            auto [plugin, name] = split_identifier(id, "");
            // A top-level id must name its plug-in; a bare "default" gives an empty plug-in and is
            // refused.
            if (plugin.empty()) return std::unexpected("Permission " + id + " names no plug-in");
            auto r = expand(plugin, name, 0);
            if (!r) return std::unexpected(r.error());
        }
    }
    return table;
}

// Resolves the embedded main capability alone against the embedded catalogue; either parse failure
// becomes an error text.
util::Result<ResolvedTable> resolve_builtin() {
    const json catalog = json::parse(embedded::permission_catalog_json(), nullptr, false);
    if (catalog.is_discarded()) return std::unexpected("Invalid permission catalogue");
    auto cap = parse_capability(embedded::capability_main_json());
    if (!cap) return std::unexpected(cap.error());
    return resolve(catalog, {*cap});
}

// Deny wins: any applicable deny grant refuses even when an allow grant also applies. Having no
// applicable allow grant refuses too, with the same message.
util::Status check_command(const ResolvedTable& table, std::string_view full_name,
                           const Caller& caller) {
    const std::string refusal = "Command " + std::string(full_name) + " not allowed by ACL";
    if (!applicable(table.denied, full_name, caller).empty()) return std::unexpected(refusal);
    if (applicable(table.allowed, full_name, caller).empty()) return std::unexpected(refusal);
    return {};
}

util::Status check_fs_path(const ResolvedTable& table, std::string_view full_name,
                           const Caller& caller,
                           const std::filesystem::path& app_data_dir,
                           std::string_view path) {
    const std::string refusal = "forbidden path: " + std::string(path);
    // Empty paths and paths with an embedded NUL are refused before the filesystem is touched.
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(refusal);

    std::error_code ec;
    // A relative path becomes absolute against the process's current directory.
    std::filesystem::path target = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return std::unexpected(refusal);
    // Follows symbolic links of the existing part and folds "." and ".." lexically for the rest.
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) return std::unexpected(refusal);
    std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(app_data_dir, ec), ec);
    if (ec) return std::unexpected(refusal);
    std::string text = target.string();
    // A trailing '/' is dropped, except on the root "/", so "/x/" and "/x" compare the same.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string base_text = base.string();
    if (base_text.size() > 1 && base_text.back() == '/') base_text.pop_back();

    std::vector<std::string> allow, deny;
    // Only object entries with a string "path" count; other scope entries are ignored.
    auto collect = [&](const ScopeEntries& entries) {
        for (const auto& e : entries.allow)
            if (e.is_object() && e.contains("path") && e["path"].is_string()) allow.push_back(e["path"]);
        for (const auto& e : entries.deny)
            if (e.is_object() && e.contains("path") && e["path"].is_string()) deny.push_back(e["path"]);
    };
    // Patterns come from the plug-in-wide fs scope plus the scopes of every allow grant that
    // applies to this caller for this command.
    if (auto it = table.global_scopes.find("fs"); it != table.global_scopes.end()) collect(it->second);
    for (const Grant* g : applicable(table.allowed, full_name, caller))
        if (g->scope)
            if (auto it = table.command_scopes.find(*g->scope); it != table.command_scopes.end())
                collect(it->second);

    auto expand = [&](std::string pattern) {
        const std::string var = "$APPDATA";
        if (pattern.starts_with(var)) pattern = escape_glob(base_text) + pattern.substr(var.size());
        return pattern;
    };
    // Deny patterns go first, and any match refuses; then the first matching allow pattern
    // accepts. Matching ignores case and '*' stops at '/'. A path no pattern matches is refused.
    for (const auto& p : deny)
        if (glob_match(expand(p), text, true, true)) return std::unexpected(refusal);
    for (const auto& p : allow)
        if (glob_match(expand(p), text, true, true)) return {};
    return std::unexpected(refusal);
}

}  // namespace permissions
