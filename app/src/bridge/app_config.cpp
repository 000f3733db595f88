/*
 * Turns the configuration JSON compiled into the program into an AppConfig and builds the start-up
 * AppContext from it. build_context parses the embedded text with parse_config, which checks the
 * version through parse_semver, then attaches the embedded asset table and the permission table
 * resolved from the built-in capability. Failures come back as error texts rather than exceptions:
 * malformed JSON, missing required keys and wrong value types inside parse_config are caught and
 * prefixed with "Invalid configuration: ". The first error stops the whole build.
 */
#include "bridge/app_config.hpp"

#include <charconv>

#include "bridge/embedded.hpp"
#include "util/result.hpp"

namespace app_config {

using nlohmann::json;

// Accepts exactly three decimal numbers joined by dots and nothing else. "1.2.3" gives {1,2,3},
// while "1.2", "v1.2.3", " 1.2.3" and "1.2.3-beta" are rejected. std::from_chars also fails on a
// number too large for unsigned, so overflow is an error as well.
util::Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || next == p) return std::unexpected("Invalid version: " + std::string(text));
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::unexpected("Invalid version: " + std::string(text));
            ++p;
        }
    }
    if (p != end) return std::unexpected("Invalid version: " + std::string(text));
    return v;
}

util::Result<AppConfig> parse_config(std::string_view json_text) {
    // With exceptions off, malformed JSON yields a discarded value instead of throwing, and the
    // next line turns it into an error. ordered_json keeps the file's key order, so plugins keeps
    // it too.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected("Invalid configuration: not a JSON object");
    try {
        AppConfig c;
        c.identifier = doc.at("identifier").get<std::string>();
        c.version = doc.at("version").get<std::string>();
        // The raw text stays in c.version and the parsed form goes to package.version. A bad
        // version returns parse_semver's own message.
        auto semver = parse_semver(c.version);
        if (!semver) return std::unexpected(semver.error());
        c.package.name = doc.at("productName").get<std::string>();
        c.package.version = *semver;
        std::string authors;
        // authors is optional. Its strings are joined with ", ", so ["A","B"] becomes "A, B", and
        // a missing list gives an empty text. A non-string entry throws and lands in the catch
        // below.
        for (const auto& a : doc.value("authors", nlohmann::ordered_json::array())) {
            if (!authors.empty()) authors += ", ";
            authors += a.get<std::string>();
        }
        c.package.authors = authors;
        c.package.description = doc.at("description").get<std::string>();
        c.package.package_name = doc.at("packageName").get<std::string>();

        for (const auto& w : doc.at("app").at("windows")) {
            WindowConfig win;
            win.label = w.at("label").get<std::string>();
            win.url = w.at("url").get<std::string>();
            win.title = w.at("title").get<std::string>();
            win.width = w.at("width").get<double>();
            win.height = w.at("height").get<double>();
            // An absent key or an explicit null both mean no limit. Any other non-number throws.
            auto opt = [&](const char* key) -> std::optional<double> {
                if (!w.contains(key) || w[key].is_null()) return std::nullopt;
                return w[key].get<double>();
            };
            win.min_width = opt("minWidth");
            win.min_height = opt("minHeight");
            win.max_width = opt("maxWidth");
            win.max_height = opt("maxHeight");
            // value() supplies the default only when the key is absent. A key that is present with
            // the wrong type throws a type error.
            win.center = w.value("center", false);
            win.resizable = w.value("resizable", true);
            win.maximizable = w.value("maximizable", true);
            win.minimizable = w.value("minimizable", true);
            win.closable = w.value("closable", true);
            win.decorations = w.value("decorations", true);
            win.visible = w.value("visible", true);
            win.focus = w.value("focus", true);
            win.fullscreen = w.value("fullscreen", false);
            win.maximized = w.value("maximized", false);
            win.always_on_top = w.value("alwaysOnTop", false);
            c.windows.push_back(std::move(win));
        }
        // The directives go in alphabetical order; their order carries no meaning.
        for (const auto& [name, sources] : doc.at("app").at("security").at("csp").items())
            c.csp.emplace(name, sources.get<std::string>());
        // Copied whole as JSON; an empty object when absent.
        c.plugins = doc.value("plugins", nlohmann::ordered_json::object());
        for (const auto& i : doc.at("bundle").at("icon")) c.bundle_icons.push_back(i.get<std::string>());
        return c;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Invalid configuration: ") + e.what());
    }
}

// Steps run in order and stop at the first error: configuration, then the asset table, then
// permissions. ctx.assets points at the table from embedded_table, which must outlive the context.
util::Result<AppContext> build_context() {
    AppContext ctx;
    auto config = parse_config(embedded::app_config_json());
    if (!config) return std::unexpected(config.error());
    ctx.config = std::move(*config);
    ctx.assets = &assets::embedded_table();
    auto table = permissions::resolve_builtin();
    if (!table) return std::unexpected(table.error());
    ctx.permissions = std::move(*table);
    return ctx;
}

}  // namespace app_config
