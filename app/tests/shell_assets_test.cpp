// The embedded asset table, the serve-a-path rule and the page's content security policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/app_config.hpp"
#include "bridge/assets.hpp"
#include "bridge/embedded.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so the bytes compare exactly with the table's decompressed
// entries.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "a b; c d e" -> {"a": {"b"}, "c": {"d", "e"}}
std::map<std::string, std::set<std::string>> parse_policy(const std::string& policy) {
    std::map<std::string, std::set<std::string>> out;
    std::stringstream ss(policy);
    std::string directive;
    // Each ';'-separated segment becomes a directive: its first word is the name and the remaining
    // words go into a set, so source order and extra spaces do not matter, and blank segments are
    // skipped.
    while (std::getline(ss, directive, ';')) {
        std::stringstream words(directive);
        std::string name, source;
        words >> name;
        if (name.empty()) continue;
        auto& sources = out[name];
        while (words >> source) sources.insert(source);
    }
    return out;
}

// Builds a table of six compressed files once per process: one entry cannot be decompressed,
// app.js has a global script hash, and /about.html has a hash of its own.
assets::AssetTable& synthetic_table() {
    static std::vector<std::string> storage;  // keeps the compressed bytes alive
    static assets::AssetTable table = [] {
        static const std::pair<std::string, std::string> files[] = {
            {"/about.html", "<p>about</p>"},
            {"/assets/app.js", "console.log(1)"},
            {"/assets/style.css", "body{}"},
            {"/broken.js", ""},  // replaced by a stream that does not decompress
            {"/docs/index.html", "<p>docs</p>"},
            {"/index.html", "<div id=\"root\"></div>"},
        };
        // Reserving more than six slots means push_back never reallocates, so the references the
        // table keeps into storage stay valid.
        storage.reserve(8);
        assets::AssetTable t;
        for (const auto& [key, plain] : files) {
            // /broken.js gets bytes that are not a valid compressed stream, so serving it must
            // fall back.
            storage.push_back(key == "/broken.js" ? std::string("\x1b\xff\xff garbage", 11) : assets::brotli_compress(plain));
            t.assets.push_back({key, storage.back()});
        }
        // The global hash is of the app.js text, and serve adds it to script-src for every page.
        t.global_script_hashes = {assets::sha256_hash_source("console.log(1)")};
        t.page_script_hashes["/about.html"] = {"'sha256-page'"};
        return t;
    }();
    return table;
}

// Parses the built-in app config once and returns its CSP directives; if parsing fails, it records
// a test failure and returns an empty set.
const assets::CspDirectives& builtin_csp() {
    static const assets::CspDirectives csp = [] {
        auto config = app_config::parse_config(embedded::app_config_json());
        EXPECT_TRUE(config.has_value());
        return config ? config->csp : assets::CspDirectives{};
    }();
    return csp;
}

TEST(ShellAssets, EmbeddedTableHoldsEveryBuiltFileCompressedWithScriptHashes) {
    const fs::path dist = QUILD_TEST_DIST_DIR;  // the built front end this program embeds
    const auto& table = assets::embedded_table();
    std::set<std::string> keys;
    std::set<std::string> expected_hashes;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // The key is "/" plus the path relative to dist with forward slashes, so
        // dist/assets/app.js becomes "/assets/app.js".
        const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        keys.insert(key);
        const std::string plain = read_file(entry.path());
        auto bytes = assets::lookup(table, key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, plain) << key;
        if (key.ends_with(".js")) expected_hashes.insert(assets::sha256_hash_source(plain));
    }
    std::set<std::string> table_keys;
    for (const auto& a : table.assets) table_keys.insert(std::string(a.key));
    EXPECT_EQ(table_keys, keys);
    EXPECT_TRUE(keys.contains("/index.html"));
    const std::set<std::string> hashes(table.global_script_hashes.begin(), table.global_script_hashes.end());
    EXPECT_EQ(hashes, expected_hashes);
    // 53 characters = "'sha256-" (8) + 44 Base64 characters for a 32-byte digest + the closing
    // quote (1).
    for (const auto& h : table.global_script_hashes) EXPECT_EQ(h.size(), 53u) << h;
    // at() requires the /index.html entry to exist, and its list of page hashes must be empty.
    EXPECT_TRUE(table.page_script_hashes.at("/index.html").empty());
}

TEST(ShellAssets, HashSourceIsBase64OfSha256OfPlainBytes) {
    // SHA-256("abc") in Base64.
    EXPECT_EQ(assets::sha256_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// Each path resolves to a key and a content type; anything that does not map to a decompressible
// asset falls back to /index.html, so routes of the app load the page shell, and only HTML
// responses carry a CSP.
TEST(ShellAssets, ServePathRule) {
    struct Case {
        std::string path;
        std::string key;
        std::string type;
    };
    // The rows show the rule: percent-decode, make the leading "/" optional, drop a single
    // trailing "/", then try the path, path + ".html" and path + "/index.html", and otherwise
    // serve /index.html.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/assets/style.css/", "/assets/style.css", "text/css"},      // one trailing "/" dropped
        {"/assets/style.css//", "/index.html", "text/html"},          // only one
        {"/assets%2Fapp.js", "/assets/app.js", "text/javascript"},     // percent-decoded
        {"/%61ssets/style.css", "/assets/style.css", "text/css"},
        {"/about", "/about.html", "text/html"},                        // path + ".html"
        {"/docs", "/docs/index.html", "text/html"},                    // path + "/index.html"
        {"/docs/", "/docs/index.html", "text/html"},
        {"/collections/4f1c2a", "/index.html", "text/html"},           // a route of the app
        {"/favicon.svg", "/index.html", "text/html"},                  // no such asset
        {"/api/status", "/index.html", "text/html"},
        {"/broken.js", "/index.html", "text/html"},                    // stream does not decompress
        {"/%FF%FE", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = assets::serve(synthetic_table(), builtin_csp(), c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        EXPECT_EQ(served->csp.has_value(), c.type == "text/html") << c.path;
        // The served bytes equal the table's decompressed entry for the resolved key.
        EXPECT_EQ(served->bytes, *assets::lookup(synthetic_table(), c.key)) << c.path;
    }
}

// The built-in directives plus the table's script hashes give eight directives, with script-src
// holding 'self' and the global hash.
TEST(ShellAssets, PagePolicyHoldsTheBuiltInDirectivesAndTheScriptHashes) {
    auto served = assets::serve(synthetic_table(), builtin_csp(), "/");
    ASSERT_TRUE(served && served->csp);
    const auto policy = parse_policy(*served->csp);
    const std::string script_hash = assets::sha256_hash_source("console.log(1)");
    // The second connect-src source comes from the configuration, so only the count and 'self' are
    // checked here.
    ASSERT_EQ(policy.size(), 8u);
    EXPECT_EQ(policy.at("default-src"), (std::set<std::string>{"'self'"}));
    EXPECT_EQ(policy.at("font-src"), (std::set<std::string>{"'self'"}));
    EXPECT_EQ(policy.at("img-src"), (std::set<std::string>{"'self'", "data:", "blob:"}));
    EXPECT_EQ(policy.at("media-src"), (std::set<std::string>{"'self'"}));
    EXPECT_EQ(policy.at("object-src"), (std::set<std::string>{"'none'"}));
    EXPECT_EQ(policy.at("style-src"), (std::set<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(policy.at("script-src"), (std::set<std::string>{"'self'", script_hash}));
    ASSERT_EQ(policy.at("connect-src").size(), 2u);
    EXPECT_TRUE(policy.at("connect-src").contains("'self'"));
    // Written in the standard form.
    EXPECT_NE(served->csp->find("script-src 'self' " + script_hash), std::string::npos);
    // No empty directive appears between separators.
    EXPECT_EQ(served->csp->find(";;"), std::string::npos);

    // A page with its own inline-script hash gets the global list followed by its own.
    auto about = assets::serve(synthetic_table(), builtin_csp(), "/about");
    ASSERT_TRUE(about && about->csp);
    // The page's own hashes follow the global ones in script-src.
    EXPECT_NE(about->csp->find("script-src 'self' " + script_hash + " 'sha256-page'"), std::string::npos);
}

// script-src is created when absent, keeps its existing sources, gets 'self' added only when
// missing, then gets the hashes; it is written after the other directives even when given first.
TEST(ShellAssets, PolicyAssembly) {
    EXPECT_EQ(assets::assemble_csp({{"default-src", "'self'"}}, {"'sha256-x'"}),
              "default-src 'self'; script-src 'self' 'sha256-x'");
    EXPECT_EQ(assets::assemble_csp({{"script-src", "https://a"}}, {"'sha256-x'"}),
              "script-src https://a 'self' 'sha256-x'");
    EXPECT_EQ(assets::assemble_csp({{"script-src", "'self'"}, {"a", "b"}}, {}), "a b; script-src 'self'");
}

// With no /index.html, the fallback has nothing to serve, so serve fails with a message naming the
// path without its leading slash.
TEST(ShellAssets, MissingPageShellFailsWithAssetNotFound) {
    static const std::string css = assets::brotli_compress("x");
    assets::AssetTable table;
    table.assets.push_back({"/style.css", css});
    auto served = assets::serve(table, builtin_csp(), "/nope");
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error(), "asset not found: nope");
}

// Valid UTF-8 escapes decode to their bytes; a lone %FF, a truncated %C3 or an encoded surrogate
// becomes U+FFFD per bad byte, and malformed escapes such as "%4" or "%zz" stay literal.
TEST(ShellAssets, PercentDecoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"%41b", "Ab"},
        {"%E2%82%AC", "\xE2\x82\xAC"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a%C3", "a\xEF\xBF\xBD"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: not UTF-8
        {"plain/path", "plain/path"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(assets::percent_decode_lossy(in), out) << in;
}

// The script with a src attribute is skipped, tag names match regardless of case, and the bodies
// come back in document order.
TEST(ShellAssets, InlineScriptsAreFoundAndExternalOnesSkipped) {
    const std::string html =
        "<head><script type=\"module\" crossorigin src=\"/assets/app.js\"></script>"
        "<SCRIPT>alert(1)</SCRIPT><script type=\"module\">x()</script></head>";
    EXPECT_EQ(assets::inline_scripts(html), (std::vector<std::string>{"alert(1)", "x()"}));
}

// Checks the embedded configuration: identity and version, one main window's size and flags, eight
// CSP directives, the updater plug-in settings and five bundle icons.
TEST(ShellConfig, BuiltInConfiguration) {
    auto config = app_config::parse_config(embedded::app_config_json());
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->identifier, "io.quild.client");
    EXPECT_EQ(config->version, "0.1.0");
    EXPECT_EQ(config->package.version.major, 0u);
    EXPECT_EQ(config->package.version.minor, 1u);
    EXPECT_EQ(config->package.version.patch, 0u);
    EXPECT_EQ(config->package.description, "QUILD Client Dashboard");
    EXPECT_EQ(config->package.package_name, "quild-client");
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& w = config->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "QUILD Client Dashboard");
    EXPECT_EQ(w.width, 1280.0);
    EXPECT_EQ(w.height, 800.0);
    EXPECT_EQ(w.min_width, 1024.0);
    EXPECT_EQ(w.min_height, 600.0);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.decorations && w.visible);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top);
    EXPECT_EQ(config->csp.size(), 8u);
    EXPECT_TRUE(config->csp.at("connect-src").starts_with("'self' "));
    // Plug-in settings: the inert updater entry, members in order, pointing at the API server.
    const auto& updater = config->plugins.at("updater");
    std::vector<std::string> members;
    // The members are compared in iteration order, so the plug-in settings must keep their members
    // in the order the configuration gives them.
    for (const auto& [k, v] : updater.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey"}));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 16u);
    // connect-src lists exactly the page's own origin and the configured API server origin.
    const std::string origin = config->csp.at("connect-src").substr(7);
    EXPECT_EQ(origin, QUILD_TEST_API_ORIGIN);
    EXPECT_EQ(updater.at("endpoints"), nlohmann::ordered_json::array({origin + "/api/updates"}));
    EXPECT_EQ(config->bundle_icons.size(), 5u);
    // A version needs three numeric parts, and trailing characters are rejected.
    EXPECT_FALSE(app_config::parse_semver("0.1").has_value());
    EXPECT_FALSE(app_config::parse_semver("0.1.0x").has_value());
}

}  // namespace
