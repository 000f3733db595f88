// The columns declared JSON or DATETIME: which texts the database would turn into numbers, that
// such texts are stored and read back as given, and how numbers left by earlier writes read.
#include "records_fixture.hpp"

#include "store/record_columns.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

class RecordColumnsTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        exec("CREATE TEMP TABLE affinity (j JSON, t DATETIME)");
    }
    // The storage class each column gives `text` bound as text ("texttext", "integerinteger"...).
    std::string types_as_text(const std::string& text) {
        auto st = db().prepare("INSERT INTO affinity VALUES (?1, ?1) RETURNING typeof(j) || typeof(t)");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, text));
        EXPECT_TRUE(st->step().value_or(false));
        return st->column_text(0);
    }
};

// becomes_number says exactly what the database does: a table of shapes, then every byte
// before and after a digit.
TEST_F(RecordColumnsTest, BecomesNumberAgreesWithTheDatabase) {
    std::vector<std::string> texts = {
        "5", "-5", "+5", "0", "-0", "007", "1.5", "1.0", "1.", ".5", "-0.0e-3", "1E5", "1e3", "1e999", "-1e400",
        "1e-400", " 5", "5 ", "\t\n\v\f\r5\r\n", "99999999999999999999999", "9223372036854775808", "2024", "",
        " ", ".", "-", "+.", "1e", "1e+", "e5", "0x10", "5a", "1 2", "--5", "1.5.5", "1_000", "\"5\"", "[5]", "{}",
        "null", "true", "2024-05-01", "Inf", "NaN", "\xc2\xa0" "5", std::string("5\0", 2)};
    for (int c = 0; c < 256; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)) + "5");
        texts.push_back("5" + std::string(1, static_cast<char>(c)));
    }
    for (const std::string& text : texts) {
        const std::string types = types_as_text(text);
        EXPECT_TRUE(types == "texttext" || types == "integerinteger" || types == "realreal") << types;
        EXPECT_EQ(record_columns::becomes_number(text), types != "texttext") << "[" << text << "] " << types;
    }
}

// Written with bind_kept_text, every text reads back byte for byte; numbers stored by earlier
// writes read back as their shortest text, or as the JSON number in a data column.
TEST_F(RecordColumnsTest, KeptTextsReadBackAsGivenAndOldNumbersAsTheirValue) {
    auto write = [&](const std::string& text) {
        exec("DELETE FROM affinity");
        auto st = db().prepare("INSERT INTO affinity VALUES (?1, ?1)");
        ASSERT_TRUE(st);
        ASSERT_TRUE(record_columns::bind_kept_text(*st, 1, text));
        ASSERT_TRUE(st->run());
    };
    auto read = [&](const char* sql) {
        auto st = db().prepare(sql);
        EXPECT_TRUE(st && st->step().value_or(false));
        auto t = record_columns::kept_text(*st, 1);
        auto j = record_columns::json(*st, 0);
        EXPECT_TRUE(t && j);
        return std::pair(t.value_or("<error>"), j.value_or(json("<error>")));
    };
    for (const std::string text : {"5", "1.5", "1.0", "2024", "1e3", "007", "-0", " 7 ", "1e400", "2024-05-01", "{}",
                                   "\"x\"", "not json", ""}) {
        write(text);
        auto [t, j] = read("SELECT j, t FROM affinity");
        EXPECT_EQ(t, text);
        EXPECT_EQ(j, util::parse_stored_json(text)) << text;
    }

    // Numbers a file holds from before: the due date as the shortest text of the number, data as
    // the JSON number (a non-finite one as null, like data that does not parse).
    const struct {
        const char* sql;
        std::string due_date;
        json data;
    } old[] = {
        {"SELECT 5, 2024", "2024", 5},
        {"SELECT -12, -12", "-12", -12},
        {"SELECT 1.5, 2024.5", "2024.5", 1.5},
        {"SELECT 9223372036854775807, 0.1", "0.1", INT64_MAX},
        {"SELECT 1e20, 1e20", "1e+20", 1e20},
        {"SELECT 9e999, -9e999", "-inf", nullptr},
    };
    for (const auto& c : old) {
        auto [t, j] = read(c.sql);
        EXPECT_EQ(t, c.due_date) << c.sql;
        EXPECT_EQ(util::canonical_json(j), util::canonical_json(c.data)) << c.sql;
    }
    // NULL: none where optional, a conversion error where required.
    auto st = db().prepare("SELECT NULL");
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(record_columns::kept_text_opt(*st, 0).value(), std::nullopt);
    EXPECT_FALSE(record_columns::kept_text(*st, 0));
    EXPECT_FALSE(record_columns::json(*st, 0));
}

}  // namespace
