#pragma once
// The embedded front end: a read-only table from asset key ("/index.html", "/assets/app.js", ...)
// to a Brotli stream, the script hashes packed with it, and the rule that answers a request path of
// the application's origin with an asset, its content type and, for HTML, the page's
// Content-Security-Policy.
#include <cstdint>

#include "util/result.hpp"
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Asset {
    std::string_view key;         // "/" + path below the front-end directory
    std::string_view compressed;  // Brotli stream (RFC 7932)
};

struct AssetTable {
    std::vector<Asset> assets;                                       // sorted by key
    std::vector<std::string> global_script_hashes;                   // apply to every page
    std::map<std::string, std::vector<std::string>> page_script_hashes;  // per HTML key
};

// The table generated from the built front end when the program was built.
const AssetTable& embedded_table();

// Directive name -> sources text (one text per directive).
using CspDirectives = std::map<std::string, std::string>;

struct Served {
    std::string key;           // the asset that answered (after the fallback chain)
    std::string bytes;         // plain bytes
    std::string content_type;  // "text/html", "text/css", "text/javascript", ...
    std::optional<std::string> csp;  // Content-Security-Policy header, HTML pages only
};

// Decompresses the asset of that key (with or without its leading "/"); none when the key is
// unknown or its stream does not decompress.
[[nodiscard]] std::optional<std::string> lookup(const AssetTable& table, std::string_view key);

// Percent-decodes a path as UTF-8; invalid escape sequences stay as written and byte sequences
// that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string percent_decode_lossy(std::string_view path);

// The page's policy: the directives, with "'self'" and every hash source added to "script-src"
// when there are script hashes; written "name sources; name sources".
[[nodiscard]] std::string assemble_csp(const CspDirectives& directives,
                                       const std::vector<std::string>& script_hashes);

// Answers a request path (as it appears in the URL, without query): the asset, or the page shell
// when the path names no asset. Fails with "asset not found: {path}" when not even the page shell
// can be produced.
[[nodiscard]] util::Result<Served> serve(const AssetTable& table,
                                         const CspDirectives& directives,
                                         std::string_view request_path);

[[nodiscard]] std::string content_type_for(std::string_view key);

// Brotli (quality 11, 22-bit window) and the CSP hash source "'sha256-<base64>'" of plain bytes;
// shared by the build-time packer and the tests.
[[nodiscard]] std::string brotli_compress(std::string_view plain);
[[nodiscard]] std::optional<std::string> brotli_decompress(std::string_view stream);
[[nodiscard]] std::string sha256_hash_source(std::string_view plain);

// Inline script elements (no "src" attribute) of an HTML text, their contents in order.
[[nodiscard]] std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace assets
