// Readers and writers of the case records' JSON forms.
#include "core/json_forms.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace json_forms;

namespace {

// Turns a Result into "<ok>" or its error text, so each case compares against a single string.
template <class T>
std::string error_of(const util::Result<T>& r) {
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(JsonFormsReaders, MessagesOfTheInputRecords) {
    struct Case {
        const char* what;
        // The test lambdas capture nothing, so they convert to this plain function pointer.
        std::string (*read)(const json&);
        const char* input;
        const char* message;  // "<ok>" when the reader accepts it
    };
    auto debtor = [](const json& v) { return error_of(read_debtor_input(v)); };
    auto debt = [](const json& v) { return error_of(read_debt_input(v)); };
    auto comm = [](const json& v) { return error_of(read_communication_input(v)); };
    auto action = [](const json& v) { return error_of(read_action_input(v)); };
    auto doc = [](const json& v) { return error_of(read_document_input(v)); };
    // These are the fields every document case shares. Each case varies only file_content or
    // is_primary.
    const char* doc_base = R"("entity_id":"e","entity_type":"debtor","file_name":"f","file_type":"t","category":"c")";
    std::string doc_ok = std::string("{") + doc_base + R"(,"file_content":[0,255]})";
    std::string doc_256 = std::string("{") + doc_base + R"(,"file_content":[1,256]})";
    std::string doc_neg = std::string("{") + doc_base + R"(,"file_content":[-1]})";
    std::string doc_float = std::string("{") + doc_base + R"(,"file_content":[1.5]})";
    std::string doc_str = std::string("{") + doc_base + R"(,"file_content":"AAE="})";
    std::string doc_prim = std::string("{") + doc_base + R"(,"file_content":[],"is_primary":1})";
    // The expected messages decide which error wins when several apply. A wrong type beats a
    // missing field. Among wrong types, the key that sorts first is reported: phone comes before
    // surname, because nlohmann objects keep their keys in sorted order. The array form is
    // positional: too few elements reports the record's element count, too many says "fewer
    // elements", and a bad element is reported before the length. A missing data field is an
    // error, but data: null is accepted. Durations reject any float, even 90.0, and reject
    // integers above the i64 maximum.
    const Case cases[] = {
        {"debtor minimal", debtor, R"({"name":"A","surname":"B","data":{}})", "<ok>"},
        {"debtor without data", debtor, R"({"name":"A","surname":"B"})", "missing field `data`"},
        {"debtor data null", debtor, R"({"name":"A","surname":"B","data":null})", "<ok>"},
        {"debtor without both names", debtor, R"({"data":1})", "missing field `name`"},
        {"bad value before missing field", debtor, R"({"name":5,"data":1})", "invalid type: integer `5`, expected a string"},
        {"smaller key reported first", debtor, R"({"name":"A","surname":1,"phone":2,"data":{}})",
         "invalid type: integer `2`, expected a string"},
        {"required text null", debtor, R"({"name":null,"surname":"B","data":{}})", "invalid type: null, expected a string"},
        {"string escapes described", debtor, R"({"name":true,"surname":"a\"b\\c","email":"x\"y","data":{}})",
         "invalid type: boolean `true`, expected a string"},
        {"string described", debtor, R"({"name":"A","surname":"B","email":["x"],"data":{}})",
         "invalid type: sequence, expected a string"},
        {"map described", debtor, R"({"name":"A","surname":"B","email":{},"data":{}})", "invalid type: map, expected a string"},
        {"quoted string described", debtor, R"({"name":"A","surname":"B","phone":false,"email":"q\"","data":{}})",
         "invalid type: boolean `false`, expected a string"},
        {"array form", debtor, R"(["Ann","Lee",null,null,{}])", "<ok>"},
        {"array too short", debtor, R"(["Ann","Lee",null,null])", "invalid length 4, expected struct DebtorInput with 5 elements"},
        {"array too long", debtor, R"(["Ann","Lee",null,null,{},1])", "invalid length 6, expected fewer elements in array"},
        {"empty array", debtor, R"([])", "invalid length 0, expected struct DebtorInput with 5 elements"},
        {"array bad element before short", debtor, R"(["Ann",5])", "invalid type: integer `5`, expected a string"},
        {"not a record", action, R"("x")", "invalid type: string \"x\", expected struct ActionInput"},
        {"null record", debt, R"(null)", "invalid type: null, expected struct DebtInput"},
        {"camel case key skipped", debt, R"({"debtorId":"d","amount":1})", "missing field `debtor_id`"},
        {"amount integer", debt, R"({"debtor_id":"d","amount":100})", "<ok>"},
        {"amount string", debt, R"({"debtor_id":"d","amount":"100"})", "invalid type: string \"100\", expected f64"},
        {"amount null", debt, R"({"debtor_id":"d","amount":null})", "invalid type: null, expected f64"},
        {"debt data null", debt, R"({"debtor_id":"d","amount":1.5,"data":null})", "<ok>"},
        {"duration negative", comm, R"({"debtor_id":"d","type":"CALL","direction":"INBOUND","duration":-5})", "<ok>"},
        {"duration fraction", comm, R"({"debtor_id":"d","type":"CALL","direction":"INBOUND","duration":90.5})",
         "invalid type: floating point `90.5`, expected i64"},
        {"duration whole float", comm, R"({"debtor_id":"d","type":"CALL","direction":"INBOUND","duration":90.0})",
         "invalid type: floating point `90.0`, expected i64"},
        {"duration above i64", comm, R"({"debtor_id":"d","type":"CALL","direction":"INBOUND","duration":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"duration string", comm, R"({"debtor_id":"d","type":"CALL","direction":"INBOUND","duration":"9"})",
         "invalid type: string \"9\", expected i64"},
        {"comm array short", comm, R"(["d","CALL"])", "invalid length 2, expected struct CommunicationInput with 6 elements"},
        {"action missing type", action, R"({"debtor_id":"d"})", "missing field `type`"},
        {"action array", action, R"(["d","T",null,null,null,null,null])", "<ok>"},
        {"debt array short", debt, R"(["d",1])", "invalid length 2, expected struct DebtInput with 7 elements"},
        {"document bytes", doc, doc_ok.c_str(), "<ok>"},
        {"document byte 256", doc, doc_256.c_str(), "invalid value: integer `256`, expected u8"},
        {"document byte -1", doc, doc_neg.c_str(), "invalid value: integer `-1`, expected u8"},
        {"document byte float", doc, doc_float.c_str(), "invalid type: floating point `1.5`, expected u8"},
        {"document content string", doc, doc_str.c_str(), "invalid type: string \"AAE=\", expected a sequence"},
        {"document is_primary number", doc, doc_prim.c_str(), "invalid type: integer `1`, expected a boolean"},
        {"document array short", doc, R"(["e"])", "invalid length 1, expected struct DocumentInput with 9 elements"},
    };
    // The case name is streamed into the failure message, so a failing row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(json::parse(c.input)), c.message) << c.what;
    }
}

// The three debtor forms must decode to the same values: fields only, explicit nulls plus an
// unknown extra key, and positional array.
TEST(JsonFormsReaders, ValuesOfTheInputRecords) {
    auto a = read_debtor_input(json::parse(R"({"name":"Ann","surname":"Lee","data":{}})"));
    auto b = read_debtor_input(json::parse(R"({"name":"Ann","surname":"Lee","email":null,"phone":null,"data":{},"extra":[1]})"));
    auto c = read_debtor_input(json::parse(R"(["Ann","Lee",null,null,{}])"));
    for (auto* r : {&a, &b, &c}) {
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->name, "Ann");
        EXPECT_EQ((*r)->surname, "Lee");
        EXPECT_FALSE((*r)->email);
        EXPECT_FALSE((*r)->phone);
        EXPECT_EQ((*r)->data, json::object());
    }
    // For a debtor, data: null is kept as a JSON null. For a debt below, the same null leaves the
    // optional data empty.
    auto nulldata = read_debtor_input(json::parse(R"({"name":"A","surname":"B","data":null})"));
    ASSERT_TRUE(nulldata);
    EXPECT_TRUE(nulldata->data.is_null());

    auto debt = read_debt_input(json::parse(R"({"debtor_id":"d","amount":100,"data":null})"));
    ASSERT_TRUE(debt);
    // An integer amount is accepted and read as 100.0.
    EXPECT_EQ(debt->amount, 100.0);
    EXPECT_FALSE(debt->data);

    auto comm = read_communication_input(json::parse(R"({"debtor_id":"d","type":"CALL","direction":"IN","duration":-9223372036854775808})"));
    ASSERT_TRUE(comm);
    // The lowest i64 value, -9223372036854775808, is accepted at the bottom of the range.
    EXPECT_EQ(*comm->duration, INT64_MIN);

    auto doc = read_document_input(json::parse(
        R"({"entity_id":"e","entity_type":"t","file_name":"f","file_type":"x","category":"c","file_content":[0,255],"is_primary":null})"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->file_content, (std::vector<std::uint8_t>{0, 255}));
    // is_primary: null gives an empty optional, not false.
    EXPECT_FALSE(doc->is_primary);
    auto empty = read_document_input(
        json::parse(R"({"entity_id":"e","entity_type":"t","file_name":"f","file_type":"x","category":"c","file_content":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->file_content.empty());

    // A list fails as a whole on the first bad element. Here the second element lacks data, even
    // though the first has data set to 1.
    auto list = read_debtor_inputs(json::parse(R"([{"name":"A","surname":"B","data":1},{"name":"C","surname":"D"}])"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "missing field `data`");
    EXPECT_EQ(read_debtor_inputs(json::parse(R"({"a":1})")).error(), "invalid type: map, expected a sequence");
}

// Numbers are described as the reader reports them: a float keeps ".0", 1e300 is written as
// 1e+300, and string contents are escaped again.
TEST(JsonFormsReaders, DescribesValuesFound) {
    EXPECT_EQ(describe(json::parse("5.0")), "floating point `5.0`");
    EXPECT_EQ(describe(json::parse("-3")), "integer `-3`");
    EXPECT_EQ(describe(json::parse("1e300")), "floating point `1e+300`");
    EXPECT_EQ(describe(json::parse(R"("a\"b\\c\n")")), R"(string "a\"b\\c\n")");
}

// Record fields are written in declaration order, not sorted. Keys inside data keep the JSON
// library's sorted order, so "a" comes before "b".
TEST(JsonFormsWriters, RecordsInDeclarationOrder) {
    Debtor d{"i", "o", "N", "S", std::nullopt, "p", json::parse(R"({"b":1,"a":[2.5,true,null]})"), "c", "u"};
    EXPECT_EQ(to_json(d),
              R"({"id":"i","organization_id":"o","name":"N","surname":"S","email":null,"phone":"p","data":{"a":[2.5,true,null],"b":1},"created_at":"c","updated_at":"u"})");

    // Doubles always carry a fractional part: 250 is written as 250.0, and 12.5 is checked
    // separately.
    Debt debt{"i", "d", 250.0, "USD", "ACTIVE", std::nullopt, "x", json::object(), "c", "u"};
    EXPECT_EQ(to_json(debt),
              R"({"id":"i","debtor_id":"d","amount":250.0,"currency":"USD","status":"ACTIVE","due_date":null,"description":"x","data":{},"created_at":"c","updated_at":"u"})");
    debt.amount = 12.5;
    EXPECT_NE(to_json(debt).find(R"("amount":12.5,)"), std::string::npos);

    // A nullptr data value and an empty optional are both written as null.
    Communication c{"i", "d", "CALL", "INBOUND", std::nullopt, 125, "u1", nullptr, "c"};
    EXPECT_EQ(to_json(c),
              R"({"id":"i","debtor_id":"d","type":"CALL","direction":"INBOUND","content":null,"duration":125,"created_by":"u1","data":null,"created_at":"c"})");

    Action a{"i", "d", "T", "PENDING", std::nullopt, "2024-01-01", std::nullopt, json::object(), "c", "u"};
    EXPECT_EQ(to_json(a),
              R"({"id":"i","debtor_id":"d","type":"T","status":"PENDING","assigned_to":null,"due_date":"2024-01-01","description":null,"data":{},"created_at":"c","updated_at":"u"})");

    Document doc{"i", "e", "debtor", "f\"n", "/p", "t", 42, "passport", std::nullopt, std::nullopt, true, "c"};
    EXPECT_EQ(to_json(doc),
              R"({"id":"i","entity_id":"e","entity_type":"debtor","file_name":"f\"n","file_path":"/p","file_type":"t","file_size":42,"category":"passport","description":null,"uploaded_by":null,"is_primary":true,"created_at":"c"})");

    // The default stats are all zero, and total_debt is still written as 0.0. The large and small
    // doubles below switch to exponent form.
    EXPECT_EQ(to_json(DashboardStats{}), R"({"total_debtors":0,"total_debt":0.0,"total_actions":0})");
    EXPECT_EQ(to_json(std::vector<Debt>{}), "[]");
    std::vector<DashboardStats> two{{1, 1e16, 2}, {3, 1.5e-7, 4}};
    EXPECT_EQ(to_json(two),
              R"([{"total_debtors":1,"total_debt":1e+16,"total_actions":2},{"total_debtors":3,"total_debt":1.5e-7,"total_actions":4}])");
}

TEST(JsonFormsWriters, TextEscapes) {
    Debtor d{"\x01\t\n", "é", "", "", std::nullopt, std::nullopt, nullptr, "", ""};
    auto text = to_json(d);
    EXPECT_NE(text.find(R"("id":"\u0001\t\n")"), std::string::npos);
    EXPECT_NE(text.find("\"organization_id\":\"é\""), std::string::npos);
}
