#pragma once
// A thin RAII layer over the SQLCipher C API. Errors are the engine's own message texts.
// Statements can be cached per connection (prepare_cached) so hot paths skip re-parsing SQL.
#include "util/result.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace util::sql {

inline constexpr std::string_view kNoRows = "Query returned no rows";

class Connection;

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding: 1-based numbered parameters (?1, ?2 ...).
    [[nodiscard]] Status bind(int idx, std::nullptr_t);
    [[nodiscard]] Status bind(int idx, std::int64_t v);
    [[nodiscard]] Status bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
    [[nodiscard]] Status bind(int idx, double v);
    [[nodiscard]] Status bind(int idx, bool v) { return bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
    [[nodiscard]] Status bind(int idx, std::string_view text);
    [[nodiscard]] Status bind(int idx, const std::string& text) { return bind(idx, std::string_view(text)); }
    [[nodiscard]] Status bind(int idx, const char* text) { return bind(idx, std::string_view(text)); }
    [[nodiscard]] Status bind_blob(int idx, std::span<const std::uint8_t> blob);
    template <class T>
    [[nodiscard]] Status bind(int idx, const std::optional<T>& v) {
        if (!v) return bind(idx, nullptr);
        return bind(idx, *v);
    }

    // Steps once: true when a row is available, false when done.
    [[nodiscard]] Result<bool> step();
    // Runs to completion, ignoring rows.
    [[nodiscard]] Status run();
    void reset();

    int column_count() const;
    bool column_is_null(int i) const;
    int column_type(int i) const;
    std::int64_t column_int64(int i) const;
    double column_double(int i) const;
    std::string column_text(int i) const;
    std::optional<std::string> column_text_opt(int i) const;
    std::vector<std::uint8_t> column_blob(int i) const;
    std::string column_name(int i) const;

    sqlite3_stmt* raw() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* s, sqlite3* db, bool cached) : stmt_(s), db_(db), cached_(cached) {}
    Status check(int rc);
    // Gives a cached statement back to its connection or finalises it; leaves this empty.
    void release();
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    bool cached_ = false;  // owned by the connection's cache: reset, not finalised, on release
    Connection* owner_ = nullptr;
    std::string cache_key_;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] static Result<Connection> open(const std::string& path, int flags);

    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // A statement kept for reuse by this connection. If the same SQL is already in use
    // (nested), a fresh one is prepared instead.
    [[nodiscard]] Result<Statement> prepare_cached(std::string_view sql);
    // Executes one or more statements that return no rows.
    [[nodiscard]] Status exec(std::string_view sql);
    // Runs a query and reads the first column of its first row (kNoRows when empty).
    [[nodiscard]] Result<std::int64_t> query_int64(std::string_view sql);
    [[nodiscard]] Result<std::string> query_text(std::string_view sql);

    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    std::string last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
    sqlite3* raw() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

private:
    friend class Statement;
    void give_back(const std::string& key, sqlite3_stmt* stmt);
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Binds every argument in order to ?1, ?2 ...: byte spans, vectors and arrays as blobs, the rest as
// Statement::bind takes them. The first failure wins and the arguments after it are left unbound.
template <class... A>
[[nodiscard]] Status bind_all(Statement& st, const A&... args) {
    Status ok;
    int idx = 0;
    auto one = [&](const auto& v) {
        ++idx;
        if (!ok) return;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_convertible_v<const V&, std::span<const std::uint8_t>>) ok = st.bind_blob(idx, v);
        else ok = st.bind(idx, v);
    };
    (one(args), ...);
    return ok;
}

// Prepares sql from the connection's statement cache, binds args as bind_all does and runs it to
// completion. A failure leaves the connection's error code as the failing step set it.
template <class... A>
[[nodiscard]] Status run_cached(Connection& conn, std::string_view sql, const A&... args) {
    auto st = conn.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = bind_all(*st, args...); !b) return b;
    return st->run();
}

// True when the cached query returns a row for args; a failing query counts as no row.
template <class... A>
bool has_row(Connection& conn, std::string_view sql, const A&... args) {
    auto st = conn.prepare_cached(sql);
    if (!st || !bind_all(*st, args...)) return false;
    auto r = st->step();
    return r && *r;
}

// Runs body inside a write transaction: "BEGIN IMMEDIATE" (so a writer waits on the busy
// timeout instead of failing when another connection committed after its read), then "COMMIT".
// When body or the commit fails, "ROLLBACK" runs only while the connection is still inside the
// transaction (its failure is ignored) and the failing step's text is returned.
template <class F>
[[nodiscard]] auto write_transaction(Connection& conn, F&& body) -> decltype(body()) {
    using R = decltype(body());
    if (auto b = conn.exec("BEGIN IMMEDIATE"); !b) return R(std::unexpect, b.error());
    auto rollback = [&] {
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    };
    R r = [&]() -> R {
        try {
            return body();
        } catch (...) {
            rollback();
            throw;
        }
    }();
    if (!r) {
        rollback();
        return r;
    }
    if (auto c = conn.exec("COMMIT"); !c) {
        rollback();
        return R(std::unexpect, c.error());
    }
    return r;
}

}  // namespace util::sql
