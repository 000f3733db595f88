/*
 * Serves the front end packed into the program. A request path is decoded and resolved against a
 * key-sorted table of Brotli streams through an HTML fallback chain, then decompressed and
 * labelled with a content type. HTML answers also get a Content-Security-Policy built from the
 * configured directives plus the script hashes stored in the table. serve drives this through
 * lookup, find_asset, brotli_decompress, content_type_for and assemble_csp. brotli_compress,
 * sha256_hash_source and inline_scripts produce data of the kind the table holds: compressed
 * streams and hash sources of inline scripts.
 */
#include "bridge/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "util/encoding.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

namespace assets {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns -1 for anything that is not a hexadecimal digit, which percent_decode_lossy treats as a
// malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// Table keys start with "/", so a key without one, including the empty key, is prefixed first:
// "index.html" is searched as "/index.html". The binary search relies on table.assets being sorted
// by key.
const Asset* find_asset(const AssetTable& table, std::string_view key) {
    std::string full;
    if (key.empty() || key.front() != '/') {
        full = "/";
        full.append(key);
        // key now views full, which lives until the function returns.
        key = full;
    }
    const auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                                     [](const Asset& a, std::string_view k) { return a.key < k; });
    // lower_bound finds the first key not less than the one sought; only an exact match counts.
    if (it == table.assets.end() || it->key != key) return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::string> lookup(const AssetTable& table, std::string_view key) {
    const Asset* asset = find_asset(table, key);
    if (asset == nullptr) return std::nullopt;
    return brotli_decompress(asset->compressed);
}

std::string percent_decode_lossy(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // An escape needs two characters after the '%'. A '%' near the end, or one followed by
        // non-hex characters as in "%zz", is copied unchanged.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int h = hex_value(path[i + 1]);
            const int l = hex_value(path[i + 2]);
            if (h >= 0 && l >= 0) {
                // For example, "%41" gives 4*16+1 = 65, which is 'A'.
                bytes.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // Decoded bytes may not form valid UTF-8, as with a lone "%FF"; utf8_lossy is the step that
    // handles them.
    return util::utf8_lossy(bytes);
}

std::string assemble_csp(const CspDirectives& directives,
                         const std::vector<std::string>& script_hashes) {
    // Works on a copy, so the shared directive map stays unchanged from page to page.
    CspDirectives policy = directives;
    if (!script_hashes.empty()) {
        // operator[] creates an empty script-src when the directives lack one, so the hashes
        // always have a directive to go into.
        std::string& sources = policy["script-src"];
        bool has_self = false;
        std::size_t pos = 0;
        // Splits the sources on single spaces and looks for an exact "'self'" token. Empty tokens
        // from doubled spaces match nothing and do no harm.
        while (pos < sources.size()) {
            const std::size_t end = std::min(sources.find(' ', pos), sources.size());
            if (sources.substr(pos, end - pos) == "'self'") has_self = true;
            pos = end + 1;
        }
        // Example: script-src "https:" with one hash H becomes "https: 'self' H".
        if (!has_self) sources = sources.empty() ? "'self'" : sources + " 'self'";
        for (const auto& hash : script_hashes) sources += " " + hash;
    }
    std::string out;
    // std::map iterates by name, so the header lists directives alphabetically. A directive with
    // empty sources is written as its bare name.
    for (const auto& [name, sources] : policy) {
        if (!out.empty()) out += "; ";
        out += name;
        if (!sources.empty()) out += " " + sources;
    }
    return out;
}

std::string content_type_for(std::string_view key) {
    // No suffix here ends another, so the order of entries does not matter. Matching is
    // case-sensitive: "/logo.PNG" falls through to application/octet-stream.
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},   {".css", "text/css"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},    {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    };
    for (const auto& [ext, type] : kTypes)
        if (ends_with(key, ext)) return std::string(type);
    return "application/octet-stream";
}

util::Result<Served> serve(const AssetTable& table, const CspDirectives& directives,
                           std::string_view request_path) {
    // One trailing slash is dropped before decoding, and one leading slash after, so "/docs/"
    // becomes "docs". "/" and "" both become index.html.
    std::string_view raw = request_path;
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // Tried in order, and the first hit wins. For "about" the candidates are "about",
    // "about.html", "about/index.html", and finally the page shell "index.html".
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = lookup(table, candidate);
        if (!bytes) continue;
        Served served;
        // The answering table key, which is also the key page_script_hashes is indexed by.
        served.key = "/" + candidate;
        served.bytes = std::move(*bytes);
        served.content_type = content_type_for(candidate);
        // Only HTML answers carry a policy. The global hashes come first, then the page's own.
        if (ends_with(candidate, ".html")) {
            std::vector<std::string> hashes = table.global_script_hashes;
            if (auto it = table.page_script_hashes.find(served.key); it != table.page_script_hashes.end())
                hashes.insert(hashes.end(), it->second.begin(), it->second.end());
            served.csp = assemble_csp(directives, hashes);
        }
        return served;
    }
    // Reached only when even index.html is missing or fails to decompress. The message names the
    // decoded path.
    return std::unexpected("asset not found: " + path);
}

// Returns an empty string when the encoder fails. A bound of 0 means
// BrotliEncoderMaxCompressedSize could not compute one, so a larger buffer is used instead. On
// success the encoder rewrites size with the real output length. 22 is the base-2 log of the
// window size.
std::string brotli_compress(std::string_view plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                              reinterpret_cast<const uint8_t*>(plain.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE)
        return {};
    out.resize(size);
    return out;
}

// Feeds the whole stream in one call and grows the output buffer whenever the decoder asks for
// more room. The result counts only if the decoder reports a complete stream and every input byte
// was consumed, so a truncated stream or trailing bytes give no value.
std::optional<std::string> brotli_decompress(std::string_view stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    // Start with a buffer the size of the stored stream and grow as needed.
    std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
    std::size_t available_in = stream.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
    std::size_t produced = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The buffer doubles only when the previous call filled it. The 64-byte floor keeps an
        // empty stream from doubling a zero-size buffer, which would never grow.
        if (produced == out.size()) out.resize(out.size() * 2);
        std::size_t available_out = out.size() - produced;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // The decoder advances next_out and shrinks available_out, so the bytes written so far are
        // what the buffer has left unfilled subtracted from its size.
        produced = out.size() - available_out;
    }
    // The state is released on every path after creation, before the result is judged.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    out.resize(produced);
    return out;
}

// Hashes the exact script bytes, then writes the 32-byte digest in base64 inside quotes as a CSP
// hash source.
std::string sha256_hash_source(std::string_view plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
    return "'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

// Scans a lower-cased copy so "<SCRIPT" and "</Script>" match, but slices the contents from the
// original text. The two have equal length because tolower maps byte to byte. Scanning stops at
// the first opening tag that lacks a '>' or a closing tag.
std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string_view tag(lower.data() + pos, tag_end - pos);
        const std::size_t close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        // A src attribute: " src=" anywhere in the tag (attribute names are separated by blanks).
        bool has_src = false;
        // Looks for whitespace, then "src", optional whitespace and '='. "<script src=a.js>" and
        // "<script type=x src = a.js>" count as external. "data-src=" has no blank right before
        // "src", and "srcset=" has no '=' after it, so neither counts.
        for (std::size_t i = 0; i + 4 <= tag.size(); ++i) {
            if (std::isspace(static_cast<unsigned char>(tag[i])) && tag.substr(i + 1, 3) == "src") {
                std::size_t j = i + 4;
                while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
                if (j < tag.size() && tag[j] == '=') has_src = true;
            }
        }
        // Everything between the tag's '>' and "</script", whitespace included; an empty element
        // gives an empty string.
        if (!has_src) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        // 8 is the length of "</script", so the scan resumes after it.
        pos = close + 8;
    }
    return scripts;
}

}  // namespace assets
