/*
 * Sends the sign-in POST and turns its reply into either a LoginData or a message text. login
 * checks the base address, builds and later wipes the JSON body, sends it through net::send and
 * sorts the outcome by transport state and status. A 2xx body goes to decode_login_response, which
 * drives nlohmann's SAX parser over a CountingIterator so TreeBuilder can stamp every value with
 * how far the text had been read. RecordReader then maps that shallow tree onto LoginResponse,
 * LoginData and UserData, turning offsets into lines and columns. Failure bodies become UTF-8 text
 * through decode_body_text, which picks a decoder from a byte-order mark or the Content-Type
 * charset.
 */
#include "net/auth_http.hpp"

#include "net/backend_url.hpp"
#include "net/http_client.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace auth_http {
namespace {

// ---------------------------------------------------------------------------------------------
// Strict JSON reading with positions.
//
// nlohmann's SAX parser checks the syntax; a counting iterator tells how far the parser has read
// at each event, so faults found while mapping the value onto the records can name a line and
// column too. Only the levels the records can reach are kept in the tree.

constexpr std::size_t kMaxDepth = 128;      // nesting refused beyond this
// Depth is the number of containers open when a value attaches: members of the root attach at 1,
// members of data at 2 and members of user at 3. Anything deeper is counted but dropped.
constexpr std::size_t kKeptDepth = 3;       // response -> data -> user -> member
// Items past this count still raise Node::count but are not stored; an array that passes
// record()'s length check has at most five items, all within this limit.
constexpr std::size_t kKeptArrayItems = 8;  // records have at most 5 members

// Input iterator whose every increment raises *furthest to the highest position reached, so the
// SAX handler can read how far the parser has consumed when each event fires. Only the begin
// iterator carries the pointer; the end iterator is never incremented.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** furthest = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        // The comparison keeps the mark from moving back if an older copy of the iterator is
        // advanced later.
        if (furthest != nullptr && *furthest < p) *furthest = p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Equality ignores furthest, which lets the counting begin iterator meet the plain end
    // iterator.
    bool operator==(const CountingIterator& o) const { return p == o.p; }
};

enum class Kind { Null, Boolean, Number, String, Array, Object };

struct Node;
struct Member;

// One parsed JSON value: its kind, the scalar data the records need (numbers keep only their
// kind), the kept children, and the offset just past the value, from which fault positions are
// built.
struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;           // string value
    std::vector<Member> members;  // object members kept, in document order
    std::vector<Node> items;      // array items kept (the first kKeptArrayItems)
    std::size_t count = 0;      // number of items or members
    std::size_t end = 0;        // offset just past the value
    // Key of the member whose value is still being parsed, with the offset after the key; attach()
    // moves both into the Member.
    std::string pending_key;
    std::size_t pending_key_end = 0;

    // Defined below, where Member is complete.
    Node();
    Node(Node&&) noexcept;
    Node& operator=(Node&&) noexcept;
    ~Node();
};

// key_end is where a duplicate-field fault points.
struct Member {
    std::string key;
    std::size_t key_end = 0;
    Node value;
};

Node::Node() = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() {
    // The tree holds the session token for a moment.
    if (!text.empty()) util::secure_zero(text.data(), text.size());
}

// SAX handler that assembles a Node tree from nlohmann's events: containers are pushed on stack_
// when they open and handed to their parent by attach() when they close, while scalars attach at
// once. Each value's end is read from the shared furthest pointer. Returning false from any event
// stops the parse, with error_ saying why.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // furthest must be the pointer the begin CountingIterator updates, and begin the start of the
    // same text, so offset() is a byte offset into it.
    explicit TreeBuilder(const char** furthest, const char* begin) : furthest_(furthest), begin_(begin) {}

    bool null() override { return scalar(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Kind::Boolean;
        n.boolean = v;
        return scalar(std::move(n));
    }
    // Numeric values are dropped: no record field is a number, and only the kind is needed to
    // report a wrong type.
    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool string(string_t& v) override {
        Node n;
        n.kind = Kind::String;
        n.text = std::move(v);
        return scalar(std::move(n));
    }
    bool binary(binary_t&) override { return number(); }  // never produced by the JSON text parser
    bool start_object(std::size_t) override { return open(Kind::Object); }
    // A key arrives before its value, so the key and its end offset wait on the open object until
    // attach() pairs them.
    bool key(string_t& k) override {
        stack_.back().pending_key = std::move(k);
        stack_.back().pending_key_end = offset();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_array() override { return close(); }
    // The library's message already names a line and column, so decode_login_response adds no
    // second position. Returning false makes sax_parse report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> drop the tag
        if (auto pos = what.find("] "); what.starts_with("[json.exception.") && pos != std::string::npos)
            what.erase(0, pos + 2);
        error_ = std::move(what);
        return false;
    }

    std::optional<Node>& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    std::size_t offset() const { return static_cast<std::size_t>(*furthest_ - begin_); }

    bool number() {
        Node n;
        n.kind = Kind::Number;
        return scalar(std::move(n));
    }
    // end is taken after the scalar's text has been read, so a fault about a scalar points just
    // past it.
    bool scalar(Node n) {
        n.end = offset();
        attach(std::move(n));
        return true;
    }
    bool open(Kind kind) {
        // Refusing here bounds stack_ at kMaxDepth open containers. The message has no " line ",
        // so decode_login_response appends the position.
        if (stack_.size() >= kMaxDepth) {
            error_ = fmt::format("nesting deeper than {} levels", kMaxDepth);
            return false;
        }
        Node n;
        n.kind = kind;
        stack_.push_back(std::move(n));
        return true;
    }
    // The closing bracket has been read by now, so end lands just past the container.
    bool close() {
        Node n = std::move(stack_.back());
        stack_.pop_back();
        n.end = offset();
        attach(std::move(n));
        return true;
    }
    // Hands a finished value to its parent (or makes it the root). The value's depth is the
    // number of containers still open.
    void attach(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            return;
        }
        Node& parent = stack_.back();
        // Example: in {"data":{"user":{"id":"x"}}} the string "x" attaches with three containers
        // open and is kept. A value nested one level deeper would attach with four open and would
        // only raise its parent's count.
        const bool keep = stack_.size() <= kKeptDepth;
        if (parent.kind == Kind::Object) {
            if (keep) parent.members.push_back(Member{std::move(parent.pending_key), parent.pending_key_end, std::move(n)});
            parent.pending_key.clear();
        } else if (keep && parent.items.size() < kKeptArrayItems) {
            parent.items.push_back(std::move(n));
        }
        // count includes dropped members and items, and it is what record() checks an array's
        // length against.
        ++parent.count;
    }

    const char** furthest_;
    const char* begin_;
    std::vector<Node> stack_;
    std::optional<Node> root_;
    std::string error_;
};

// Maps the tree onto the records, naming the position of each fault.
class RecordReader {
public:
    // Only a view is kept, so the body the tree was parsed from must outlive the reader.
    explicit RecordReader(std::string_view text) : text_(text) {}

    using Fault = std::unexpected<std::string>;

    Fault fault(std::string_view what, std::size_t offset) const {
        offset = std::min(offset, text_.size());
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < offset; ++i)
            if (text_[i] == '\n') { ++line; line_start = i + 1; }
        return Fault(fmt::format("{} at line {} column {}", what, line, offset - line_start));
    }

    // The final return covers values outside the enumerators.
    static std::string_view kind_name(Kind k) {
        switch (k) {
            case Kind::Null: return "null";
            case Kind::Boolean: return "boolean";
            case Kind::Number: return "number";
            case Kind::String: return "string";
            case Kind::Array: return "array";
            case Kind::Object: return "object";
        }
        return "value";
    }

    // Points at the end of the offending value rather than its start.
    util::Status wrong_type(const Node& n, std::string_view expected) const {
        return fault(fmt::format("invalid type: {}, expected {}", kind_name(n.kind), expected), n.end);
    }

    util::Status text(const Node& n, std::string& out) const {
        if (n.kind != Kind::String) return wrong_type(n, "a string");
        out = n.text;
        return {};
    }
    // An explicit null resets out; an absent member never reaches this, which leaves out as it
    // was.
    util::Status optional_text(const Node& n, std::optional<std::string>& out) const {
        if (n.kind == Kind::Null) { out.reset(); return {}; }
        if (n.kind != Kind::String) return wrong_type(n, "a string or null");
        out = n.text;
        return {};
    }
    util::Status boolean(const Node& n, bool& out) const {
        if (n.kind != Kind::Boolean) return wrong_type(n, "a boolean");
        out = n.boolean;
        return {};
    }

    // One expected member: read stores the value in its destination and returns the first fault.
    // required matters only for the object form, since the array form needs every position.
    struct Field {
        std::string_view name;
        bool required;
        std::function<util::Status(const Node&)> read;
    };

    // An object with the fields as members (document order decides which fault is named first),
    // or an array holding exactly the fields' values in declared order.
    util::Status record(const Node& n, std::string_view record_name,
                        std::span<const Field> fields) const {
        if (n.kind == Kind::Object) {
            std::vector<bool> seen(fields.size(), false);
            for (const Member& m : n.members) {
                // A linear search suits the at most five fields; members that match no field are
                // skipped without being read.
                auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == m.key; });
                if (it == fields.end()) continue;
                auto i = static_cast<std::size_t>(it - fields.begin());
                // Repeats are caught because a kept object keeps every member, duplicates
                // included; the fault points just past the second key.
                if (seen[i]) return fault(fmt::format("duplicate field `{}`", it->name), m.key_end);
                seen[i] = true;
                // The first fault from a value ends the walk, so later members are not read.
                if (auto r = it->read(m.value); !r) return r;
            }
            // Missing fields are checked after all members, reported in declared order at the
            // object's closing position.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!seen[i] && fields[i].required)
                    return fault(fmt::format("missing field `{}`", fields[i].name), n.end);
            return {};
        }
        if (n.kind == Kind::Array) {
            // count rather than items.size(), so an array longer than kKeptArrayItems still gets
            // the length fault. Example: a three-element UserData array gives "invalid length 3,
            // expected UserData as an array of 5 elements".
            if (n.count != fields.size())
                return fault(fmt::format("invalid length {}, expected {} as an array of {} elements", n.count,
                                         record_name, fields.size()),
                             n.end);
            // Positional form: item i is field i, so optional fields must still be present,
            // possibly as null.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (auto r = fields[i].read(n.items[i]); !r) return r;
            return {};
        }
        return wrong_type(n, fmt::format("{} as an object or array", record_name));
    }

    // The lambdas capture u by reference and write straight into it, so on failure u may be partly
    // filled.
    util::Status user(const Node& n, UserData& u) const {
        const Field fields[] = {
            {"id", true, [&](const Node& v) { return text(v, u.id); }},
            {"email", true, [&](const Node& v) { return text(v, u.email); }},
            {"name", true, [&](const Node& v) { return text(v, u.name); }},
            {"role", true, [&](const Node& v) { return text(v, u.role); }},
            {"organizationId", true, [&](const Node& v) { return text(v, u.organization_id); }},
        };
        return record(n, "UserData", fields);
    }

    // Non-null data fills a local LoginData that moves into out only when every field read, so a
    // failed read leaves out untouched.
    util::Status data(const Node& n, std::optional<LoginData>& out) const {
        if (n.kind == Kind::Null) { out.reset(); return {}; }
        LoginData d;
        const Field fields[] = {
            {"user", true, [&](const Node& v) { return user(v, d.user); }},
            {"redirectUrl", false, [&](const Node& v) { return optional_text(v, d.redirect_url); }},
            {"token", true, [&](const Node& v) -> util::Status {
                 std::string t;
                 if (auto r = text(v, t); !r) return r;
                 // The token moves into a SecretString; the Node's own copy is wiped by its
                 // destructor when the tree goes away.
                 d.token = util::SecretString(std::move(t));
                 return {};
             }},
        };
        if (auto r = record(n, "LoginData", fields); !r) return r;
        out = std::move(d);
        return {};
    }

    // r is filled through the field lambdas and returned only when the whole record read; a Status
    // fault is rewrapped as the Result's error.
    util::Result<LoginResponse> response(const Node& n) const {
        LoginResponse r;
        const Field fields[] = {
            {"success", true, [&](const Node& v) { return boolean(v, r.success); }},
            {"data", false, [&](const Node& v) { return data(v, r.data); }},
            {"error", false, [&](const Node& v) { return optional_text(v, r.error); }},
        };
        if (auto ok = record(n, "LoginResponse", fields); !ok) return std::unexpected(ok.error());
        return r;
    }

private:
    std::string_view text_;
};

// ---------------------------------------------------------------------------------------------
// Body text decoding for failure messages.

std::string utf16_lossy(std::string_view in, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    // Reads the 16-bit code unit at byte k in the chosen byte order; the loop conditions keep k +
    // 1 in range.
    auto unit = [&](std::size_t k) -> char16_t {
        auto a = static_cast<unsigned char>(in[k]), b = static_cast<unsigned char>(in[k + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    while (i + 1 < in.size()) {
        char16_t u = unit(i);
        i += 2;
        // A high surrogate joins a following low one into one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. With no low surrogate after it, it becomes
        // U+FFFD and the next unit is examined on its own.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                char16_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    util::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            util::append_utf8(out, util::kReplacementCharacter);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it is replaced as well.
            util::append_utf8(out, util::kReplacementCharacter);
        } else {
            util::append_utf8(out, u);
        }
    }
    if (i < in.size()) util::append_utf8(out, util::kReplacementCharacter);  // odd trailing byte
    return out;
}

// windows-1252, which is also what the labels iso-8859-1, latin1 and us-ascii mean on the web.
std::string windows_1252(std::string_view in) {
    // Only bytes 0x80 to 0x9F are looked up here; every other byte maps to the code point of the
    // same value.
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // An estimate: table entries can take three UTF-8 bytes, so the string may still grow.
    out.reserve(in.size() * 2);
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        util::append_utf8(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b);
    }
    return out;
}

// Any other charset the C library knows; none when it does not know the name.
std::optional<std::string> iconv_lossy(std::string_view in, const std::string& charset) {
    // A charset iconv does not know makes iconv_open fail, and the caller falls back to UTF-8.
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> buf(4096);
    // iconv's signature takes char** for its input but does not write through it.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buf.data();
        std::size_t room = buf.size();
        // Output is taken in 4096-byte rounds; whatever iconv wrote is appended even when it
        // stopped with an error.
        std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
        if (rc == static_cast<std::size_t>(-1)) {
            // E2BIG only means the buffer filled; the next round continues from where src stopped.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): one replacement, skip one byte
            util::append_utf8(out, util::kReplacementCharacter);
            ++src;
            --left;
            // Resets the converter's shift state so a stateful encoding restarts cleanly after the
            // skipped byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Walks the parameters after each ';' (the media type itself is never a candidate) and returns the
// first charset value, unquoted and lower-cased, or empty when there is none. Example:
// 'text/plain; Charset="ISO-8859-1"' gives "iso-8859-1".
std::string charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = net::trim_header_space(rest.substr(0, next));
        const auto eq = param.find('=');
        // The parameter name matches regardless of case and surrounding spaces.
        if (eq != std::string_view::npos && net::ascii_lower(net::trim_header_space(param.substr(0, eq))) == "charset") {
            std::string_view v = net::trim_header_space(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return net::ascii_lower(v);
        }
        // next is relative to rest, so the next ';' sits at pos + 1 + next in the whole header.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

std::string too_large_text() {
    return fmt::format("Reply body too large: more than {} bytes (1 MiB)", kMaxReplyBodyBytes);
}

}  // namespace

std::string status_text(long code) {
    static constexpr std::pair<long, std::string_view> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [c, phrase] : phrases)
        if (c == code) return fmt::format("{} {}", code, phrase);
    return fmt::format("{} <unknown status code>", code);
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    // Compares the first bytes of body with a byte-order mark; false for a body shorter than the
    // mark.
    const auto starts = [&](std::initializer_list<unsigned char> bom) {
        if (body.size() < bom.size()) return false;
        std::size_t i = 0;
        for (unsigned char b : bom)
            if (static_cast<unsigned char>(body[i++]) != b) return false;
        return true;
    };
    // A mark decides the encoding before any charset and is stripped from the text.
    if (starts({0xEF, 0xBB, 0xBF})) return util::utf8_lossy(body.substr(3));
    if (starts({0xFF, 0xFE})) return utf16_lossy(body.substr(2), false);
    if (starts({0xFE, 0xFF})) return utf16_lossy(body.substr(2), true);

    const std::string cs = charset_of(content_type);
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8") return util::utf8_lossy(body);
    if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "latin1" || cs == "l1" || cs == "us-ascii" ||
        cs == "ascii" || cs == "windows-1252" || cs == "cp1252")
        return windows_1252(body);
    // UTF-16 without a mark is read little-endian.
    if (cs == "utf-16" || cs == "utf-16le") return utf16_lossy(body, false);
    if (cs == "utf-16be") return utf16_lossy(body, true);
    // iconv's output goes through utf8_lossy, as the other UTF-8 paths do.
    if (auto converted = iconv_lossy(body, cs)) return util::utf8_lossy(*converted);
    // A charset neither listed nor known to iconv is read as UTF-8.
    return util::utf8_lossy(body);
}

util::Result<LoginResponse> decode_login_response(std::string_view body) {
    const char* furthest = body.data();
    CountingIterator first{body.data(), &furthest};
    // The end iterator carries no counter; it only marks where input stops.
    CountingIterator last{body.data() + body.size(), nullptr};
    TreeBuilder builder(&furthest, body.data());
    bool ok = false;
    try {
        // The final true makes the parse strict, so text after the first complete value is a parse
        // error rather than ignored.
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        // Exceptions thrown during the parse become a decode failure instead of leaving the
        // function.
        return std::unexpected(std::string("error decoding response body: ") + e.what());
    }
    // A parse that stopped or produced no root fails; the handler's message is preferred over the
    // generic one.
    if (!ok || !builder.root()) {
        std::string fault = builder.error().empty() ? "invalid JSON" : builder.error();
        // Library parse errors already carry their position; other messages, such as the nesting
        // limit, get one from the furthest offset read.
        if (!fault.contains(" line ")) fault = RecordReader(body).fault(fault, static_cast<std::size_t>(furthest - body.data())).error();
        return std::unexpected("error decoding response body: " + fault);
    }
    RecordReader reader(body);
    auto r = reader.response(*builder.root());
    if (!r) return std::unexpected("error decoding response body: " + r.error());
    return r;
}

util::Result<LoginData> login(std::string_view base_url, std::string_view email,
                              const util::SecretString& password, const Timeouts& timeouts,
                              const std::atomic<bool>* cancel) {
    // The address check comes first, so an insecure or malformed base fails before anything is
    // sent; its message is returned unchanged.
    auto address = backend_url::check(base_url);
    if (!address) return std::unexpected(address.error());
    const std::string url = backend_url::join(address->base, "/api/auth/login");

    // The request body holds the password: build it in place and wipe it afterwards.
    std::string body;
    // Sized for six characters per input byte, the longest JSON escape, so the appends should not
    // reallocate and leave a copy of the password in freed memory.
    body.reserve(32 + 6 * (email.size() + password.size()));
    body += "{\"email\":";
    util::append_json_string(body, email);
    body += ",\"password\":";
    util::append_json_string(body, password.view());
    body += '}';
    // Wipe zeroes body on every path out of login, early returns and exceptions included.
    struct Wipe {
        std::string& s;
        ~Wipe() { util::secure_zero(s.data(), s.size()); }
    } wipe{body};

    net::HttpRequest request;
    request.url = url;
    request.body = body;
    // libcurl's own "Expect: 100-continue" for larger bodies would only add a round trip.
    request.headers = {"Content-Type: application/json", "Expect:"};
    request.connect_timeout = timeouts.connect;
    request.total_timeout = timeouts.total;
    // The client stops reading past this size and reports too_large, which describe() turns into
    // the size message.
    request.max_body = kMaxReplyBodyBytes;
    // A null cancel means the request cannot be stopped from outside.
    request.stop = cancel;
    auto sent = net::send(*address, request);
    if (!sent) return std::unexpected("Network error: " + sent.error());
    const net::HttpReply& t = *sent;
    // Picks the most specific reason: an over-large body first, then cancellation, else the
    // client's own error text.
    const auto describe = [&]() -> std::string {
        if (t.too_large) return too_large_text();
        if (t.stopped) return "sign-in cancelled: the application is closing";
        return t.error;
    };
    // With neither headers nor body complete no status is known, so it is a network error; once
    // headers arrived, the status is used even if the body was cut short.
    if (!t.complete && !t.headers_complete) return std::unexpected("Network error: " + describe());

    const long status = t.status;
    const bool body_read = t.complete;
    if (status < 200 || status > 299) {
        // A body cut short is left out of the message. Example: a 401 whose body "bad password"
        // was read in full gives "Login failed: 401 Unauthorized - bad password".
        std::string text = body_read ? decode_body_text(t.body, t.content_type) : std::string();
        return std::unexpected(fmt::format("Login failed: {} - {}", status_text(status), text));
    }
    // A 2xx reply whose body did not fully arrive returns describe()'s text without the "Network
    // error" prefix.
    if (!body_read) return std::unexpected(describe());

    auto reply = decode_login_response(t.body);
    if (!reply) return std::unexpected(reply.error());
    // success false wins over any data the reply carried.
    if (!reply->success) return std::unexpected(reply->error.value_or("Login failed"));
    if (!reply->data) return std::unexpected("No data in response");
    // The LoginData, token included, moves out of the reply.
    return std::move(*reply->data);
}

}  // namespace auth_http
