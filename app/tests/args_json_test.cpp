// The command-argument parser: long byte arrays kept compact, everything else as parsed.
#include "core/args_json.hpp"
#include "core/json_forms.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

std::string byte_array(std::size_t n, int first = 0) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i == 0 ? first : static_cast<int>(i % 256));
    return s + "]";
}

}  // namespace

TEST(ArgsJson, LongByteArraysReadAsTheArrayTheyStandFor) {
    const std::size_t n = args_json::kCompactArrayMin + 10;
    auto doc_text = R"({"input":{"entity_id":"e","entity_type":"t","file_name":"f","file_type":"x","category":"c","file_content":)" +
                    byte_array(n) + "}}";
    auto parsed = args_json::parse(doc_text);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)["input"]["file_content"].is_binary());
    auto doc = json_forms::read_document_input((*parsed)["input"]);
    ASSERT_TRUE(doc);
    auto plain = json_forms::read_document_input(json::parse(doc_text)["input"]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(doc->file_content, plain->file_content);

    // A JSON value taken over as it stands gets its arrays back.
    auto debtor = args_json::parse(R"({"name":"A","surname":"B","data":{"bytes":)" + byte_array(n) + "}}");
    ASSERT_TRUE(debtor);
    auto d = json_forms::read_debtor_input(*debtor);
    ASSERT_TRUE(d);
    EXPECT_EQ(util::canonical_json(d->data), util::canonical_json(json::parse(R"({"bytes":)" + byte_array(n) + "}")));

    // Where something else is expected, the messages are those of the array.
    auto list = args_json::parse(byte_array(n, 7));
    ASSERT_TRUE(list);
    EXPECT_EQ(json_forms::read_debtor_inputs(*list).error(), "invalid type: integer `7`, expected struct DebtorInput");
    EXPECT_EQ(json_forms::read_text(*list).error(), "invalid type: sequence, expected a string");
}

TEST(ArgsJson, OtherValuesAsParsed) {
    for (const char* text : {R"({"a":[1,2,300],"b":[-1,0],"c":[[1],{"x":null}],"d":"s","e":1.5,"f":true,"a2":[]})", "[1,2,3]", "5",
                             R"({"k":1,"k":2})"}) {
        auto mine = args_json::parse(text);
        ASSERT_TRUE(mine) << text;
        EXPECT_EQ(*mine, json::parse(text)) << text;
    }
    std::string mixed = byte_array(args_json::kCompactArrayMin + 1);
    mixed.insert(mixed.size() - 1, ",256");
    auto m = args_json::parse(mixed);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_array());
    EXPECT_EQ(m->back(), 256);
    EXPECT_FALSE(args_json::parse("{\"a\":").has_value());
    EXPECT_FALSE(args_json::parse("").has_value());
}

// Nesting is bounded while parsing, so nothing that later walks the value recursively (copies,
// readers, writers) can be driven to a stack overflow by a caller.
TEST(ArgsJson, NestingDeeperThanTheBoundIsRefused) {
    auto nested = [](std::size_t depth, const char* open, const char* close, const char* inner) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += open;
        s += inner;
        for (std::size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    const std::size_t max = args_json::kMaxDepth;
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {nested(max, "[", "]", "1"), true},
        {nested(max, "{\"a\":", "}", "null"), true},
        {nested(max / 2, "[{\"k\":", "}]", "[]"), false},  // max/2 pairs hold max levels, the inner [] one more
        {nested(max + 1, "[", "]", ""), false},
        {nested(max + 1, "{\"a\":", "}", "{}"), false},
        {nested(100'000, "[", "]", ""), false},
        {nested(100'000, "{\"d\":", "}", "1"), false},
        {"{\"cmd\":\"insert_debtor\",\"args\":{\"input\":{\"data\":" + nested(100'000, "[", "]", "") + "}}}", false},
    };
    for (const auto& c : cases) {
        auto r = args_json::parse(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
        if (!c.accepted && !r) {
            EXPECT_EQ(r.error(), args_json::kTooDeep);
        }
    }
    // The deepest accepted value is a real value: it reads back as parsed.
    auto deepest = args_json::parse(nested(max, "[", "]", "7"));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(*deepest, json::parse(nested(max, "[", "]", "7")));
}
