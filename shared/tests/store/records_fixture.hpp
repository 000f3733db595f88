/*
 * SetUp opens a new database in its own TempDir through db::init_db with kTestKey, and TearDown
 * closes it. The query helpers all use that one connection and turn a failed query into a test
 * failure that returns -1, empty text or an empty list instead of aborting. payload_items and
 * entity_changes decode sync_events payloads as TLV, skipping a 4-byte prefix before each value's
 * text. snapshot writes NULL apart from empty text, so two snapshots match only if no written row
 * changed.
 */
#pragma once
// A fresh, migrated SQLCipher database per test for the record-operation tests, with readers
// for the rows the operations leave behind (events, field states, audit rows) and a snapshot
// of every table the operations write, to prove that a failed write changed nothing.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/debtors.hpp"
#include "util/bytes.hpp"
#include "util/sqlite.hpp"

namespace records_test {

// Two organisations, so tests can show that rows for one do not touch the other.
inline constexpr const char* kOrg = "org-1";
inline constexpr const char* kOtherOrg = "org-2";
// The key SetUp passes to db::init_db.
inline constexpr const char* kTestKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

// One sync_events row, as read by events().
struct Event {
    std::string event_type;
    std::string entity_type;
    std::string entity_id;
    std::vector<std::uint8_t> payload;
    std::int64_t sequence = 0;
    std::int64_t logical_clock = 0;
};

// One audit_log row; debtor_id may be NULL, so it is optional.
struct AuditRow {
    std::string action;
    std::string details;
    std::optional<std::string> debtor_id;
    std::int64_t record_count = 0;
};

// Top-level TLV items of a payload as (tag, text of the length-prefixed value).
inline std::vector<std::pair<std::uint16_t, std::string>> payload_items(const std::vector<std::uint8_t>& payload) {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    util::TlvReader r(payload);
    while (auto item = r.next()) {
        std::string text;
        // A value shorter than 4 bytes gives empty text. Otherwise the 4-byte prefix is skipped
        // without being checked: a 7-byte value yields its last 3 bytes.
        if (item->value.size() >= 4) text.assign(reinterpret_cast<const char*>(item->value.data()) + 4, item->value.size() - 4);
        out.emplace_back(item->type, text);
    }
    // A payload that ends mid-item fails the test.
    EXPECT_FALSE(r.truncated());
    return out;
}

// The change records of an ENTITY_UPDATED payload, in payload order: name -> value (none when absent).
inline std::vector<std::pair<std::string, std::optional<std::string>>> entity_changes(
    const std::vector<std::uint8_t>& payload) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    util::TlvReader r(payload);
    while (auto rec = r.next()) {
        // Each top-level record must be tag 0x3001 and hold a name item and then a value item.
        EXPECT_EQ(rec->type, 0x3001);
        util::TlvReader inner(rec->value);
        auto name = inner.next();
        auto value = inner.next();
        if (!name || !value) {
            ADD_FAILURE() << "malformed change record";
            return out;
        }
        std::string n(reinterpret_cast<const char*>(name->value.data()) + 4, name->value.size() - 4);
        std::optional<std::string> v;
        // An empty value item means the field is absent. A value holding only its prefix reads as
        // an empty string, not as absent.
        if (!value->value.empty())
            v.emplace(reinterpret_cast<const char*>(value->value.data()) + 4, value->value.size() - 4);
        out.emplace_back(n, v);
    }
    return out;
}

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage_.base_dir = dir_;
        testing::internal::CaptureStdout();
        auto c = db::init_db(storage_, kTestKey);
        testing::internal::GetCapturedStdout();
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_TRUE(c) << c.error();
        conn_ = std::move(*c);
    }
    void TearDown() override { conn_.close(); }

    util::sql::Connection& db() { return conn_; }
    const StorageConfig& storage() const { return storage_; }

    std::int64_t count(const std::string& sql) {
        auto n = conn_.query_int64(sql);
        EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error());
        // -1 marks a failed query so that callers' comparisons fail too.
        return n ? *n : -1;
    }
    std::string text(const std::string& sql) {
        auto t = conn_.query_text(sql);
        EXPECT_TRUE(t) << sql << ": " << (t ? "" : t.error());
        return t ? *t : std::string();
    }
    void exec(const std::string& sql) {
        auto r = conn_.exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error();
    }

    std::vector<Event> events() {
        std::vector<Event> out;
        auto st = conn_.prepare(
            "SELECT event_type, entity_type, entity_id, payload, sequence, logical_clock FROM sync_events ORDER BY sequence");
        EXPECT_TRUE(st);
        while (st && *st->step()) {
            out.push_back({st->column_text(0), st->column_text(1), st->column_text(2), st->column_blob(3),
                           st->column_int64(4), st->column_int64(5)});
        }
        return out;
    }
    Event last_event() {
        auto e = events();
        EXPECT_FALSE(e.empty());
        // Returns a default Event when there are no events, after recording the failure.
        return e.empty() ? Event{} : e.back();
    }

    std::vector<AuditRow> audit() {
        std::vector<AuditRow> out;
        // rowid breaks ties between rows that share a created_at.
        auto st = conn_.prepare("SELECT action, details, debtor_id, record_count FROM audit_log ORDER BY created_at, rowid");
        EXPECT_TRUE(st);
        while (st && *st->step())
            out.push_back({st->column_text(0), st->column_text(1), st->column_text_opt(2), st->column_int64(3)});
        return out;
    }

    // Field names with state for one entity, sorted.
    std::vector<std::string> field_states(const std::string& entity_type, const std::string& entity_id) {
        std::vector<std::string> out;
        auto st = conn_.prepare(
            "SELECT field_name FROM entity_field_state WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY field_name");
        EXPECT_TRUE(st);
        (void)st->bind(1, entity_type);
        (void)st->bind(2, entity_id);
        while (*st->step()) out.push_back(st->column_text(0));
        return out;
    }

    // Every row of every table a record operation writes, as text.
    std::string snapshot() {
        std::string out;
        for (const char* t : {"debtors", "debts", "actions", "communications", "documents", "audit_log", "sync_events",
                              "entity_field_state", "sync_state", "compliance_rules", "local_connectors"}) {
            // Ordering by rowid keeps the text stable between two snapshots of unchanged tables.
            auto st = conn_.prepare(std::string("SELECT * FROM ") + t + " ORDER BY rowid");
            EXPECT_TRUE(st) << t;
            out += t;
            out += ":\n";
            while (st && *st->step()) {
                for (int i = 0; i < st->column_count(); ++i) {
                    // NULL is written as "NULL" so that it differs from an empty text value.
                    out += st->column_is_null(i) ? "NULL" : st->column_text(i);
                    out += '|';
                }
                out += '\n';
            }
        }
        return out;
    }

    std::string add_debtor(const std::string& name, const std::string& surname,
                           nlohmann::json data = nlohmann::json::object(), const char* org = kOrg) {
        // Phone and email-like optional fields are left empty. Returns the new debtor's id, or
        // empty text if the insert failed.
        auto d = debtors::insert_debtor(conn_, org, DebtorInput{name, surname, std::nullopt, std::nullopt, std::move(data)});
        EXPECT_TRUE(d) << (d ? "" : d.error());
        return d ? d->id : std::string();
    }

    // temp_ is declared before dir_, so the directory exists when dir_ is initialised. storage_
    // receives it in SetUp.
    test_support::TempDir temp_{"quild-records"};
    std::filesystem::path dir_ = temp_.path();
    StorageConfig storage_;
    util::sql::Connection conn_;
};

}  // namespace records_test
