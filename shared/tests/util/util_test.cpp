// Shared helpers: time text, UUIDs, hex/Base64, canonical JSON, TLV, secrets, transactions.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/bytes.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <filesystem>
#include <set>
#include <tuple>

using namespace util;

// Each case is checked both ways: formatting the instant must give the text, and parsing that text
// must give back the same instant. The fraction appears only when nanos is nonzero, and the cases
// expect 3, 6 or 9 digits: 123000000 gives ".123", 123400000 needs more than three so gives
// ".123400", and 1 needs all nine. Years before 1 take a minus sign and years past 9999 a plus
// sign.
TEST(Time, FormatsFractionsAndYearSigns) {
    struct Case { UtcInstant t; const char* text; };
    const Case cases[] = {
        {{1700000000, 0}, "2023-11-14T22:13:20+00:00"},
        {{1700000000, 123000000}, "2023-11-14T22:13:20.123+00:00"},
        {{1700000000, 123400000}, "2023-11-14T22:13:20.123400+00:00"},
        {{1700000000, 1}, "2023-11-14T22:13:20.000000001+00:00"},
        {{0, 0}, "1970-01-01T00:00:00+00:00"},
        {{-1, 0}, "1969-12-31T23:59:59+00:00"},
        {{-62135596800, 0}, "0001-01-01T00:00:00+00:00"},
        {{-62167219200 - 86400 * 365, 0}, "-0001-01-01T00:00:00+00:00"},
        {{253402300800, 0}, "+10000-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.t), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.t) << c.text;
    }
    // format_rfc3339_millis takes milliseconds since the epoch; -1 ms lies in the previous second,
    // so the seconds floor to 23:59:59 and the fraction reads .999 rather than going negative.
    EXPECT_EQ(format_rfc3339_millis(1700000000123), "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(format_rfc3339_millis(-1), "1969-12-31T23:59:59.999+00:00");
}

TEST(Time, ParsesOffsetsAndRejectsGarbage) {
    // The +01:00 offset is subtracted: 23:13:20 local is 22:13:20 UTC, the same 1700000000 as
    // above, and ".5" is read as 500000000 nanoseconds.
    auto t = parse_rfc3339("2023-11-14T23:13:20.5+01:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->seconds, 1700000000);
    EXPECT_EQ(t->nanos, 500000000u);
    // "Z" is accepted on input even though the formatter writes "+00:00".
    EXPECT_TRUE(parse_rfc3339("2023-11-14T22:13:20Z"));
    // Rejected: empty text, a date alone, month 13, February 30, no offset, an offset without its
    // colon, and text after the Z.
    for (const char* bad : {"", "2023-11-14", "2023-13-01T00:00:00Z", "2023-02-30T00:00:00Z",
                            "2023-11-14T22:13:20", "2023-11-14T22:13:20+0100", "2023-11-14T22:13:20Zx"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    // rfc3339_now must give text that the parser accepts, with UTC written as +00:00.
    std::string now = rfc3339_now();
    EXPECT_TRUE(now.ends_with("+00:00"));
    EXPECT_TRUE(parse_rfc3339(now));
}

TEST(Uuid, VersionsAndForms) {
    // The version digit sits at index 14 of the 36-character dashed form and the variant digit at
    // index 19, which must be one of 8, 9, a or b.
    std::string v4 = uuid_v4(), v7 = uuid_v7();
    ASSERT_EQ(v4.size(), 36u);
    EXPECT_EQ(v4[14], '4');
    EXPECT_EQ(v7[14], '7');
    EXPECT_TRUE(std::string("89ab").find(v4[19]) != std::string::npos);
    EXPECT_NE(uuid_v4(), v4);
    // All 64 ids from one call must be distinct, well-formed v4, and survive parse_uuid followed
    // by uuid_text unchanged.
    auto many = uuid_v4_many(64);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(std::set<std::string>(many.begin(), many.end()).size(), 64u);
    for (const auto& id : many) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_TRUE(std::string("89ab").find(id[19]) != std::string::npos) << id;
        EXPECT_EQ(uuid_text(*parse_uuid(id)), id);
    }
    EXPECT_TRUE(uuid_v4_many(0).empty());
    // parse_uuid accepts 32 undashed digits in upper case; uuid_text writes the lower-case dashed
    // form.
    EXPECT_EQ(uuid_text(*parse_uuid("67E5504410B1426F9247BB680E5FE0C8")), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    // A v7 id made for 10000 ms in the future must sort after one made now when compared as text.
    EXPECT_LT(uuid_v7(), uuid_text(uuid_v7_bytes(util::unix_millis_now() + 10000)));
    // Accepted forms: bare digits, dashed, upper case, in braces, and behind a lower-case
    // "urn:uuid:".
    const char* good[] = {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8",
                          "67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"};
    for (auto g : good) EXPECT_TRUE(parse_uuid(g)) << g;
    // Rejected: too short, empty, one digit short, an underscore for a dash, a non-hex digit,
    // path-like text, an unclosed brace, and an upper-case URN prefix.
    const char* bad[] = {"abc", "", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                         "g7b4c48fb214aa985c51532f3b941b30", "../../../../etc/passwd/aaaaaaaaaaaaaaaaaaaaaa",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"};
    for (auto b : bad) EXPECT_FALSE(parse_uuid(b)) << b;
}

TEST(Encoding, HexAndBase64) {
    std::vector<std::uint8_t> b{0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(to_hex(b), "00abff10");
    // from_hex accepts either case; an error names the reason and, for a bad digit, its position
    // counted from 0.
    EXPECT_EQ(*from_hex("00ABff10"), b);
    EXPECT_EQ(from_hex("abc").error(), "Odd number of digits");
    EXPECT_EQ(from_hex("0g").error(), "Invalid character 'g' at position 1");
    EXPECT_EQ(from_hex("zz").error(), "Invalid character 'z' at position 0");
    // Padding fills the last group to four characters: 1 leftover byte gives 2 characters plus
    // "==", 2 give 3 plus "=", 3 give a full group with none.
    struct Case { const char* in; const char* padded; const char* unpadded; };
    for (auto c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"}, Case{"foo", "Zm9v", "Zm9v"},
                   Case{"foob", "Zm9vYg==", "Zm9vYg"}}) {
        EXPECT_EQ(base64_encode(as_bytes(c.in)), c.padded);
        EXPECT_EQ(base64_encode(as_bytes(c.in), false), c.unpadded);
        // Decoding is fed the unpadded text, so base64_decode must accept input without padding.
        auto d = base64_decode(c.unpadded);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::string(d->begin(), d->end()), c.in);
    }
    EXPECT_FALSE(base64_decode("Zm9v!"));
    // 16 bytes are five full groups (20 characters) plus one leftover byte (2 characters): 22
    // unpadded.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(16, 0), false).size(), 22u);
}

// One table for the strict check and the lossy conversion: each maximal ill-formed subpart
// becomes one U+FFFD, and text is valid exactly when the conversion leaves it as it is.
TEST(Utf8, StrictCheckAndMaximalSubpartReplacement) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        std::string in;
        std::string lossy;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xE2\x82" "A", "a" + r + "A"},         // a truncated sequence is one subpart
        {"\xF0\x90\x80", r},                       // truncated at the end
        {"\x80\xBF", r + r},                        // stray continuation bytes, one each
        {"\xC0\xAF", r + r},                        // overlong lead: not a lead byte
        {"\xE0\x80\x80", r + r + r},               // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},               // an encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"\xFF" "x", r + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_EQ(util::is_valid_utf8(c.in), c.lossy == c.in) << c.in;
    }
}

// format_double keeps a number visibly a double: whole values get ".0", values down to 1e-5 stay
// in plain form, while 1.5e-7 and 1e16 switch to an exponent with an explicit sign.
// 9999999999999998.0 is below 1e16, so it stays plain with ".0".
TEST(JsonText, FloatFormAndSortedCompactText) {
    struct Case { double v; const char* text; };
    for (auto c : {Case{0.0, "0.0"}, Case{250.0, "250.0"}, Case{-250.0, "-250.0"}, Case{12.5, "12.5"},
                   Case{0.001, "0.001"}, Case{1e-5, "0.00001"}, Case{1.5e-7, "1.5e-7"}, Case{1e16, "1e+16"},
                   Case{1.25e17, "1.25e+17"}, Case{9999999999999998.0, "9999999999999998.0"}, Case{0.1, "0.1"},
                   Case{123456.789, "123456.789"}})
        EXPECT_EQ(format_double(c.v), c.text) << c.v;
    // NaN has no JSON number form, so it is written as null.
    EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
    auto j = nlohmann::json::parse(R"({"b":1,"a":{"z":[1,2.5,"x\"\n\u0001"],"y":null},"B":true,"é":250.0})");
    EXPECT_EQ(canonical_json(j), R"({"B":true,"a":{"y":null,"z":[1,2.5,"x\"\n\u0001"]},"b":1,"é":250.0})");
    // Unparseable stored text becomes JSON null instead of an error.
    EXPECT_TRUE(parse_stored_json("{not json").is_null());
    EXPECT_EQ(parse_stored_json(R"({"a":1})")["a"], 1);
}

namespace {
// Repeats open depth times, then inner, then close depth times: nested(2, "[", "]", "1") is
// "[[1]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view close, std::string_view inner) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}
}  // namespace

// Each array or object counts one level: nested(max - 1, {"k":, }, "{}") is max - 1 objects plus
// the inner {}, exactly max, so it passes, while nested(max, {"k":, }, "[]") is max + 1 and fails.
// 100000 levels must be refused, not overflow the stack.
TEST(JsonText, BoundedReadingAndDepthOfTexts) {
    const std::size_t max = kMaxJsonDepth;
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {R"({"a":[1,-2.5e3,"x",true,null],"b":{"c":"\u00e9"}})", true},
        {" 7 \n", true},
        {nested(max, "[", "]", "1"), true},
        {nested(max - 1, R"({"k":)", "}", "{}"), true},
        {nested(max + 1, "[", "]", ""), false},
        {nested(max, R"({"k":)", "}", "[]"), false},
        {nested(100'000, "[", "]", ""), false},
        {"", false},
        {"{not json", false},
        {R"({"a":1} x)", false},       // something after the value
        {R"({"a":1}{})", false},
        {"\xEF\xBB\xBF{}", false},    // byte-order mark first
        {"\"\xff\"", false},           // not UTF-8
        {"[1,]", false},
        {"NaN", false},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into failure messages, since some texts run to thousands
        // of levels.
        const std::string shown = c.text.substr(0, 40);
        EXPECT_EQ(is_json_within(c.text), c.accepted) << shown;
        // What the check accepts also reads back; a deeper text reads as JSON null.
        if (c.accepted) {
            EXPECT_TRUE(parse_json_within(c.text).has_value()) << shown;
        }
    }
    // The same over-deep text gives no value from parse_json_within and null from
    // parse_stored_json.
    EXPECT_FALSE(parse_json_within(nested(max + 1, "[", "]", "")).has_value());
    EXPECT_TRUE(parse_stored_json(nested(max + 1, "[", "]", "")).is_null());
    // A value exactly at the limit reads back and writes out identically.
    auto deepest = parse_stored_json(nested(max, "[", "]", "5"));
    EXPECT_EQ(canonical_json(deepest), nested(max, "[", "]", "5"));
    // For a duplicate key the later value wins.
    EXPECT_EQ(parse_json_within(R"({"k":1,"k":2,"a":[{"b":[]}]})"), nlohmann::json::parse(R"({"k":2,"a":[{"b":[]}]})"));
    // The second argument replaces kMaxJsonDepth: "[[1]]" has two levels, so a limit of 2 allows
    // it and 1 refuses it.
    EXPECT_TRUE(is_json_within("[[1]]", 2));
    EXPECT_FALSE(is_json_within("[[1]]", 1));
}

// The writer walks a value without recursion: a value far deeper than any stack allows is written.
TEST(JsonText, WriterTakesAnyDepth) {
    // The second shape adds two levels per repetition, 2000001 in all, so the limit of 3000000
    // lets both texts read back.
    for (auto [open, close, inner] : {std::tuple{"[", "]", "[]"}, std::tuple{R"({"a":[)", "]}", "{}"}}) {
        const std::string text = nested(1'000'000, open, close, inner);
        auto v = parse_json_within(text, 3'000'000);
        ASSERT_TRUE(v);
        // The texts have no spaces and one key per object, so the canonical form is the input
        // itself.
        EXPECT_EQ(canonical_json(*v), text);
    }
}

// Each record is a 2-byte type, a 4-byte length, then the value, all big-endian: "ab" under 0x0101
// gives 01 01 00 00 00 02 'a' 'b'.
TEST(Bytes, TlvRoundTripAndTruncation) {
    TlvWriter w;
    w.text(0x0101, "ab");
    w.u64(0x0102, 0x0102030405060708ull);
    const Bytes expect{0x01, 0x01, 0, 0, 0, 2, 'a', 'b', 0x01, 0x02, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(w.bytes(), expect);
    TlvReader r(w.bytes());
    auto a = r.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 0x0101);
    EXPECT_EQ(a->value.size(), 2u);
    auto b = r.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(get_u64(b->value.data()), 0x0102030405060708ull);
    // At a clean end next() gives nothing and truncated() stays false.
    EXPECT_FALSE(r.next());
    EXPECT_FALSE(r.truncated());
    // Without the last byte the first record still reads, but the second claims 8 bytes with 7
    // left, so next() gives nothing and truncated() turns true.
    Bytes cut(expect.begin(), expect.end() - 1);
    TlvReader r2(cut);
    r2.next();
    EXPECT_FALSE(r2.next());
    EXPECT_TRUE(r2.truncated());
}

TEST(Secret, WipesOnMoveAndWipe) {
    SecretBytes s(4);
    s[0] = 7;
    SecretBytes t = std::move(s);
    // Moving leaves the source empty; wipe() likewise leaves an empty value.
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(t[0], 7);
    t.wipe();
    EXPECT_TRUE(t.empty());
    SecretString k(std::string(64, 'a'));
    // The clone is independent: wiping the original leaves the clone's 64 bytes.
    SecretString k2 = k.clone();
    k.wipe();
    EXPECT_EQ(k2.size(), 64u);
}

TEST(Sqlite, WriteTransactionRollsBackAndSecondWriterWaits) {
    const test_support::TempDir dir_owner("quild-util");
    const auto& dir = dir_owner.path();
    auto path = (dir / "t.db").string();
    // Two connections to one database file; busy_timeout lets a blocked writer wait up to 5000 ms
    // instead of failing at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    auto a = sql::Connection::open(path, flags);
    auto b = sql::Connection::open(path, flags);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->exec("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; CREATE TABLE t(x INTEGER)"));
    ASSERT_TRUE(b->exec("PRAGMA busy_timeout=5000"));
    // The first insert succeeds and the second hits a missing table; write_transaction hands back
    // SQLite's message, ends the transaction and rolls back the first insert, so t stays empty.
    auto fail = sql::write_transaction(*a, [&]() -> util::Status {
        if (auto r = a->exec("INSERT INTO t VALUES (1)"); !r) return r;
        return a->exec("INSERT INTO nope VALUES (1)");
    });
    EXPECT_FALSE(fail);
    EXPECT_EQ(fail.error(), "no such table: nope");
    EXPECT_FALSE(a->in_transaction());
    EXPECT_EQ(*a->query_int64("SELECT count(*) FROM t"), 0);
    // A reader's snapshot on b, then a commits, then b writes: with BEGIN IMMEDIATE the write
    // starts from fresh data instead of failing with a busy snapshot.
    ASSERT_TRUE(a->exec("INSERT INTO t VALUES (1)"));
    // Inside b's transaction the count sees a's committed row, 1, then b adds row 2 and the count
    // is returned as the result.
    auto ok = sql::write_transaction(*b, [&]() -> util::Result<std::int64_t> {
        auto n = b->query_int64("SELECT count(*) FROM t");
        if (!n) return n;
        if (auto r = b->exec("INSERT INTO t VALUES (2)"); !r) return std::unexpected(r.error());
        return *n;
    });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, 1);
    auto c1 = a->prepare_cached("SELECT count(*) FROM t");
    ASSERT_TRUE(c1);
    {
        auto c2 = a->prepare_cached("SELECT count(*) FROM t");  // nested use gets its own
        ASSERT_TRUE(c2);
        // t now holds 1 and 2, so the count is 2 on both statements.
        ASSERT_TRUE(*c2->step());
        EXPECT_EQ(c2->column_int64(0), 2);
    }
    ASSERT_TRUE(*c1->step());
    EXPECT_EQ(c1->column_int64(0), 2);
    // Moving a cached statement onto another gives the overwritten one back to the cache and
    // leaves both texts usable.
    auto c3 = a->prepare_cached("SELECT max(x) FROM t WHERE x > 0");
    ASSERT_TRUE(c3);
    *c1 = std::move(*c3);
    // max(x) over rows 1 and 2 is 2, showing that c1 now runs c3's text.
    ASSERT_TRUE(*c1->step());
    EXPECT_EQ(c1->column_int64(0), 2);
    *c1 = sql::Statement();
    // After c1 is reset, both texts must prepare again and give 2: count 2 and max 2.
    for (const char* text : {"SELECT count(*) FROM t", "SELECT max(x) FROM t WHERE x > 0"}) {
        auto again = a->prepare_cached(text);
        ASSERT_TRUE(again) << text;
        ASSERT_TRUE(*again->step()) << text;
        EXPECT_EQ(again->column_int64(0), 2) << text;
    }
}
