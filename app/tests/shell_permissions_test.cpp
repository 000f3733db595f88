// The resolved permission table of the main window's capability and the checks made with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "bridge/permissions.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Checks the permission table resolved from the built-in capability: its exact counts and grant
// shape, command checks for different callers, deny precedence and unknown names in resolve,
// filesystem scope checks against a real directory tree with symbolic links, and glob_match on its
// own. table() resolves once. On failure it records a test failure and falls back to an empty
// table, so later tests fail on their own assertions instead of dereferencing an error.
const permissions::ResolvedTable& table() {
    static const permissions::ResolvedTable t = [] {
        auto r = permissions::resolve_builtin();
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        return r ? *r : permissions::ResolvedTable{};
    }();
    return t;
}

// The local main caller; used where only the command or path varies.
const permissions::Caller kMain{"main", "main", true, ""};

// 134 command names carry 139 grants, because the five fs commands listed below each hold two
// grants: 134 + 5 = 139. The per-plugin counts also sum to 134.
TEST(ShellPermissions, ResolvedTableCounts) {
    const auto& t = table();
    EXPECT_EQ(t.allowed.size(), 134u);
    EXPECT_EQ(t.grant_count(), 139u);
    EXPECT_TRUE(t.denied.empty());
    EXPECT_TRUE(t.command_scopes.empty());
    EXPECT_FALSE(t.app_commands);

    std::map<std::string, int> per_plugin;
    for (const auto& [name, grants] : t.allowed) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        const auto bar = name.find('|');
        ASSERT_NE(bar, std::string::npos) << name;
        // Skips the 7 characters of "plugin:". For example, in "plugin:fs|stat" the bar is at 9,
        // so substr(7, 2) gives "fs".
        ++per_plugin[name.substr(7, bar - 7)];
        const bool doubled = name == "plugin:fs|exists" || name == "plugin:fs|fstat" || name == "plugin:fs|lstat" ||
                             name == "plugin:fs|read_dir" || name == "plugin:fs|stat";
        EXPECT_EQ(grants.size(), doubled ? 2u : 1u) << name;
        for (const auto& g : grants) {
            EXPECT_TRUE(g.local);
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope.has_value());
        }
    }
    const std::map<std::string, int> expected = {
        {"app", 8},    {"dialog", 3},     {"event", 4},  {"fs", 25},     {"image", 5},     {"menu", 22},
        {"path", 8},   {"resources", 1},  {"store", 14}, {"tray", 12},   {"webview", 4},   {"window", 28},
    };
    EXPECT_EQ(per_plugin, expected);

    ASSERT_EQ(t.global_scopes.size(), 1u);
    const auto& fs_scope = t.global_scopes.at("fs");
    std::vector<std::string> allow;
    for (const auto& e : fs_scope.allow) allow.push_back(e.at("path").get<std::string>());
    EXPECT_EQ(allow, (std::vector<std::string>{"$APPDATA", "$APPDATA/*", "$APPDATA", "$APPDATA/*", "$APPDATA"}));
    EXPECT_TRUE(fs_scope.deny.empty());
}

// Labels are case-sensitive, a trailing space or an extra colon segment makes an unknown name, and
// a granted command is refused from another window or a remote origin.
TEST(ShellPermissions, CommandCheck) {
    struct Case {
        std::string name;
        std::string window;
        bool local;
        std::string origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:dialog|save", "main", true, "", true},
        {"plugin:dialog|message", "main", true, "", true},
        {"plugin:dialog|open", "main", true, "", true},
        {"plugin:dialog|ask", "main", true, "", false},
        {"plugin:dialog|confirm", "main", true, "", false},
        {"plugin:window|title", "main", true, "", true},
        {"plugin:window|internal_toggle_maximize", "main", true, "", true},
        {"plugin:window|close", "main", true, "", false},
        {"plugin:window|set_title", "main", true, "", false},
        {"plugin:app|exit", "main", true, "", false},
        {"plugin:app|app_show", "main", true, "", false},
        {"plugin:app|version", "main", true, "", true},
        {"plugin:fs|start_accessing_security_scoped_resource", "main", true, "", false},
        {"plugin:fs|size", "main", true, "", true},
        {"plugin:fs|stat", "main", true, "", true},
        {"plugin:store|get", "main", true, "", true},
        {"plugin:dialog|save", "other", true, "", false},     // another window
        {"plugin:dialog|save", "Main", true, "", false},      // labels are case-sensitive
        {"plugin:dialog|save", "main", false, "https://evil.example", false},  // remote origin
        {"plugin:core:window|title", "main", true, "", false},
        {"plugin:dialog|save ", "main", true, "", false},
    };
    for (const auto& c : cases) {
        const permissions::Caller caller{c.window, c.window, c.local, c.origin};
        auto r = permissions::check_command(table(), c.name, caller);
        EXPECT_EQ(r.has_value(), c.allowed) << c.name << " from " << c.window;
        // Reads error() only when the check failed; a wrongly allowed case is already reported
        // above.
        if (!c.allowed && !r) {
            EXPECT_EQ(r.error(), "Command " + c.name + " not allowed by ACL");
        }
    }
}

// The capability's window pattern "ma*" matches kMain's "main". dialog:default allows save and
// dialog:deny-save denies it, and the denial wins.
TEST(ShellPermissions, DenyGrantsWinOverAllowGrants) {
    const nlohmann::json catalog = nlohmann::json::parse(R"({"plugins": {"dialog": {
        "default": ["allow-save"],
        "permissions": {"allow-save": {"commands": {"allow": ["save"]}},
                        "deny-save": {"commands": {"deny": ["save"]}}}}}})");
    permissions::Capability cap;
    cap.windows = {"ma*"};
    cap.permissions = {"dialog:default", "dialog:deny-save"};
    auto t = permissions::resolve(catalog, {cap});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->denied.size(), 1u);
    auto r = permissions::check_command(*t, "plugin:dialog|save", kMain);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command plugin:dialog|save not allowed by ACL");

    // Reuses the capability with a name missing from the catalog, so resolution fails as a whole
    // instead of skipping the entry.
    cap.permissions = {"dialog:nope"};
    auto bad = permissions::resolve(catalog, {cap});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Permission dialog:nope not found");
}

// Builds a temporary root holding an application data directory with one file at the top, one file
// a level deeper, a file outside, and two symbolic links: one inside pointing out, one outside
// pointing in. temp_ is optional so the directory is created in SetUp and removed with the
// fixture.
class ShellFsScope : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("quild-fs-scope");
        root_ = temp_->path();
        appdata_ = root_ / "io.quild.client";
        fs::create_directories(appdata_ / "data");
        fs::create_directories(root_ / "outside");
        std::ofstream(appdata_ / "settings.dat") << "{}";
        std::ofstream(appdata_ / "data" / "quild-client.db") << "x";
        std::ofstream(root_ / "outside" / "secret.txt") << "x";
        fs::create_symlink(root_ / "outside" / "secret.txt", appdata_ / "link-out");
        fs::create_symlink(appdata_ / "settings.dat", root_ / "outside" / "link-in");
    }
    std::optional<test_support::TempDir> temp_;
    fs::path root_, appdata_;
};

// The expected results show a path judged after resolving ".." and symbolic links. Letter case is
// ignored, and a file that does not exist yet is admitted. Only one level below the directory is
// allowed. The root, relative paths and the empty string are refused.
TEST_F(ShellFsScope, PathsAdmittedExactlyInsideTheApplicationDataDirectory) {
    const std::string a = appdata_.string();
    const std::string r = root_.string();
    const std::pair<std::string, bool> cases[] = {
        {a, true},
        {a + "/", true},
        {a + "/settings.dat", true},
        {a + "/SETTINGS.DAT", true},             // letter case ignored
        {a + "/data", true},
        {a + "/.hidden", true},                  // leading dot matched by '*'
        {a + "/not-yet-created.json", true},
        {a + "/data/quild-client.db", false},    // deeper than one level
        {a + "/data/../settings.dat", true},
        {a + "/../outside/secret.txt", false},
        {a + "/link-out", false},                // symbolic link leading out
        {r + "/outside/link-in", true},          // symbolic link leading in
        {r + "/outside/secret.txt", false},
        {r, false},
        {"relative/settings.dat", false},
        {"", false},
    };
    for (const auto& [path, admitted] : cases) {
        // appdata_ is what $APPDATA in the scope stands for here.
        auto ok = permissions::check_fs_path(table(), "plugin:fs|read_text_file", kMain, appdata_, path);
        EXPECT_EQ(ok.has_value(), admitted) << path;
        if (!admitted && !ok) {
            EXPECT_EQ(ok.error(), "forbidden path: " + path);
        }
    }
}

TEST(ShellPermissions, GlobMatching) {
    struct Case {
        std::string pattern, text;
        bool ignore_case, separators, match;
    };
    const Case cases[] = {
        {"main", "main", false, false, true},
        {"main", "main2", false, false, false},
        {"main", "MAIN", false, false, false},
        {"ma*", "main", false, false, true},
        {"/a/*", "/a/b", true, true, true},
        {"/a/*", "/a/b/c", true, true, false},
        {"/a/*", "/a/", true, true, true},
        {"/A/*", "/a/x", true, true, true},
        {"/a/?", "/a/b", true, true, true},
        {"/a\\*", "/a*", true, true, true},
        {"/a\\*", "/ab", true, true, false},
        {"*.db", "x.db", true, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permissions::glob_match(c.pattern, c.text, c.ignore_case, c.separators), c.match)
            << c.pattern << " vs " << c.text;
}

}  // namespace
