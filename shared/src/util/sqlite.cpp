/*
 * Wraps SQLite statement and connection handles so that destroying or reassigning a Statement or
 * Connection frees the handle it holds. Connection::prepare_cached hands out a Statement tied to
 * the connection. When that Statement is destroyed or reassigned, it passes its handle back
 * through give_back to the connection's map, which is keyed by SQL text. A handle is removed from
 * the map while it is in use, so two live Statements never share one. Failures come back as the
 * connection's sqlite3_errmsg text. A Connection must outlive the cached Statements it gave out,
 * because they hold a raw pointer to it and call give_back on release.
 */
#include "util/sqlite.hpp"

namespace util::sql {

Statement::~Statement() { release(); }

// A cached statement goes back to its connection, which resets it and then keeps or finalises it;
// any other statement is finalised here. Nulling stmt_ makes a second call do nothing, and
// likewise the destructor after a move.
void Statement::release() {
    if (!stmt_) return;
    if (cached_ && owner_) owner_->give_back(cache_key_, stmt_);
    else sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

// Only stmt_ needs clearing in the source, because that alone stops its destructor from finalising
// or giving back the handle now held here.
Statement::Statement(Statement&& o) noexcept
    : stmt_(o.stmt_), db_(o.db_), cached_(o.cached_), owner_(o.owner_), cache_key_(std::move(o.cache_key_)) {
    o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far is released first, so assigning over a cached statement
        // returns it to its cache rather than dropping it.
        release();
        stmt_ = o.stmt_; db_ = o.db_; cached_ = o.cached_; owner_ = o.owner_; cache_key_ = std::move(o.cache_key_);
        o.stmt_ = nullptr;
    }
    return *this;
}

// The text comes from the connection, so it describes the latest failing call made on db_.
Status Statement::check(int rc) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

Status Statement::bind(int idx, std::nullptr_t) { return check(sqlite3_bind_null(stmt_, idx)); }
Status Statement::bind(int idx, std::int64_t v) { return check(sqlite3_bind_int64(stmt_, idx, v)); }
Status Statement::bind(int idx, double v) { return check(sqlite3_bind_double(stmt_, idx, v)); }
Status Statement::bind(int idx, std::string_view t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may be destroyed as soon as
    // bind returns; passing the explicit size lets embedded NUL bytes through.
    return check(sqlite3_bind_text64(stmt_, idx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_blob(int idx, std::span<const std::uint8_t> b) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t empty = 0;
    return check(sqlite3_bind_blob64(stmt_, idx, b.empty() ? &empty : b.data(), b.size(), SQLITE_TRANSIENT));
}

// After SQLITE_ROW the column accessors read the current row. For any code other than ROW or DONE,
// the message is copied first and the statement is then reset, so the next step starts it afresh.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    return std::unexpected(msg);
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

// sqlite3_reset keeps earlier bindings, so they are cleared as well; otherwise a parameter left
// unbound on the next use would reuse the old value.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
// The text is fetched before its byte count because fetching may convert the value and change the
// count. A NULL column gives an empty string; use column_text_opt to tell the two apart.
std::string Statement::column_text(int i) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::optional<std::string> Statement::column_text_opt(int i) const {
    if (column_is_null(i)) return std::nullopt;
    return column_text(i);
}
// A zero-length blob and NULL both return a null pointer, so both give an empty vector.
std::vector<std::uint8_t> Statement::column_blob(int i) const {
    auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}
std::string Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }

Connection::~Connection() { close(); }

// Statements that are checked out are not in cache_, and sqlite3_close_v2 keeps the database open
// until they are finalised too. Once db_ is null, give_back finalises them instead of caching
// them.
void Connection::close() {
    for (auto& [k, s] : cache_) sqlite3_finalize(s);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// The source map is cleared explicitly because a moved-from map is unspecified, and the source's
// close() would otherwise finalise handles now held here.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
    o.db_ = nullptr;
    o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        cache_ = std::move(o.cache_);
        o.db_ = nullptr;
        o.cache_.clear();
    }
    return *this;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // sqlite3_open_v2 can allocate a handle even when it fails; that handle carries a more
    // specific message than the bare code, and it must still be closed.
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return std::unexpected(msg);
    }
    sqlite3_extended_result_codes(db, 0);
    Connection c;
    c.db_ = db;
    return c;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    // Only the first statement in sql is compiled and any text after it is ignored. SQL holding
    // only whitespace or comments succeeds with a null handle, which is turned into an error
    // below.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    if (!s) return std::unexpected(std::string("empty statement"));
    return Statement(s, db_, false);
}

// Example with two nested calls on the same SQL: the first takes the map entry or prepares one,
// and the second finds nothing and prepares another. Of the two, the one released first is kept;
// the later one finds the key present and is finalised.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    sqlite3_stmt* s = nullptr;
    if (it != cache_.end()) {
        s = it->second;
        cache_.erase(it);  // checked out while in use; nested users prepare their own
    } else {
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
        if (!s) return std::unexpected(std::string("empty statement"));
    }
    Statement st(s, db_, true);
    st.owner_ = this;
    st.cache_key_ = std::move(key);
    return st;
}

// Resetting and clearing bindings here means a statement taken from the cache starts with no
// pending result and no bound values.
void Connection::give_back(const std::string& key, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!db_ || cache_.count(key)) {
        sqlite3_finalize(stmt);
        return;
    }
    cache_.emplace(key, stmt);
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not guarantee.
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message filled in by sqlite3_exec is preferred; SQLite allocates it, so it is freed
        // with sqlite3_free, which accepts null.
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        return std::unexpected(msg);
    }
    return {};
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
    // The statement is uncached and is finalised when st goes out of scope; rows after the first
    // are never read.
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(std::string(kNoRows));
    return st->column_int64(0);
}

Result<std::string> Connection::query_text(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(std::string(kNoRows));
    return st->column_text(0);
}

}  // namespace util::sql
