// The SQLite driver over libsqlite3. Column types come from the declared type text
// (with the size inside its parentheses) and the NOT NULL flag from the table's
// metadata; an expression column, which has no declared type, takes its type from
// the storage class of its first value.
#include <cstring>
#include <unordered_map>

#include "functions/database/drivers.hpp"
#include "functions/database/sqlite_library.hpp"
#include "kw/host/paths.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

// SQLite keeps the message of the latest failed call on the connection, so this must run before
// another call on db replaces it.
[[noreturn]] void fail(sqlite3* db) { throw DatabaseError(db ? sqlite().errmsg(db) : "out of memory"); }

// True when the rest of a statement text holds only blanks, semicolons and comments.
bool onlyBlanks(const char* p) {
    // Decides whether a text holds a further statement, which controls both caching and which
    // statement of a query supplies the cursor.
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') {
            ++p;
            continue;
        }
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            // An unclosed comment runs to the end of the text, as it does for SQLite itself.
            if (!end) return true;
            p = end + 2;
            continue;
        }
        return false;
    }
    return true;
}

// A null pointer gives an empty string, which the cursor takes as the sign of a column without a
// declared type. Only ASCII letters change, whatever the locale.
std::string upper(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

// The first number inside the parentheses of a declared type ("VARCHAR(50)" -> 50).
int32_t declaredSize(const std::string& decl) {
    size_t open = decl.find('(');
    if (open == std::string::npos) return 0;
    int32_t n = 0;
    // Reading stops at the first character that is not a digit, so DECIMAL(10,2) gives 10 and an
    // opening parenthesis followed by a letter gives 0. The limit is tested before multiplying,
    // which keeps n at 999999999 or below, within int32_t.
    for (size_t i = open + 1; i < decl.size() && decl[i] >= '0' && decl[i] <= '9' && n < 100000000; ++i)
        n = n * 10 + (decl[i] - '0');
    return n;
}

// Matches words anywhere in the upper-case type text, and the first match wins. The order
// therefore matters: BIGINT, SMALLINT and TINYINT also contain INT, and TIMESTAMP and DATETIME
// also contain TIME, so the longer words must be tested first.
TKwFieldTypes declaredType(const std::string& d) {
    auto has = [&](const char* word) { return d.find(word) != std::string::npos; };
    if (has("BIGINT") || has("INT8")) return ft_Largeint;
    if (has("SMALLINT") || has("INT2")) return ft_Smallint;
    if (has("TINYINT")) return ft_Shortint;
    if (has("INT")) return ft_Integer;
    if (has("BOOL")) return ft_Boolean;
    if (has("NCHAR") && !has("VAR")) return ft_FixedWideChar;
    // CHAR(10) stops here, while VARCHAR(50) contains VAR and falls through to the next test,
    // which makes it a WideString.
    if (has("CHAR") && !has("VAR")) return ft_FixedWideChar;
    if (has("CHAR")) return ft_WideString;
    if (has("CLOB") || has("TEXT")) return ft_WideMemo;
    if (has("BLOB") || has("BINARY")) return ft_Blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return ft_Float;
    if (has("DEC") || has("NUMERIC")) return ft_FMTBcd;
    if (has("MONEY") || has("CURRENCY")) return ft_Currency;
    if (has("TIMESTAMP")) return ft_TimeStamp;
    if (has("DATETIME")) return ft_DateTime;
    if (has("DATE")) return ft_Date;
    if (has("TIME")) return ft_Time;
    if (has("GUID") || has("UUID")) return ft_Guid;
    return ft_WideMemo;  // any other declared type has numeric affinity or none: read as text
}

// SQLite stores a type with each value, not with the column, so this speaks for one row only. A
// NULL value ends in the default case along with text.
TKwFieldTypes storageType(int storage) {
    switch (storage) {
        case SQLITE_INTEGER: return ft_Largeint;
        case SQLITE_FLOAT: return ft_Float;
        case SQLITE_BLOB: return ft_Blob;
        default: return ft_WideMemo;
    }
}

// A prepared statement in use: finalized afterwards, or, when it belongs to the
// connection's statement cache, reset for its next use.
class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* cached) : stmt_(cached), cached_(true) {}
    // A cached statement stays owned by the connection, so it is only made ready again. Reset ends
    // the execution, which releases what it held on the database, but keeps the bound values.
    // Those are cleared separately so that a later run with fewer parameters does not see the old
    // ones. Finalizing a null handle does nothing, which covers a statement that was not prepared.
    ~SqliteStatement() {
        if (!cached_) {
            sqlite().finalize(stmt_);
            return;
        }
        sqlite().reset(stmt_);
        sqlite().clear_bindings(stmt_);
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    // Returned by reference so that prepare_v2 can write the new handle straight into this object,
    // which then finalizes it.
    sqlite3_stmt*& handle() { return stmt_; }
    sqlite3_stmt* get() const { return stmt_; }
    void markCached() { cached_ = true; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

class SqliteCursor final : public Cursor {
public:
    // The step also has to come first because storageType needs a current row to look at. If it
    // throws, the stmt_ member is already built and its destructor releases the statement.
    SqliteCursor(sqlite3* db, std::unique_ptr<SqliteStatement> stmt) : db_(db), stmt_(std::move(stmt)) {
        step();  // the first row now: errors surface before any column is read
        sqlite3_stmt* s = stmt_->get();
        int n = sqlite().column_count(s);
        columns_.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            ColumnInfo c;
            c.name = utf8ToUtf16(sqlite().column_name(s, i) ? sqlite().column_name(s, i) : "");
            std::string decl = upper(sqlite().column_decltype(s, i));
            if (decl.empty()) {
                // An empty result offers no value to inspect, so such a column is then read as
                // text.
                c.type = hasRow_ ? storageType(sqlite().column_type(s, i)) : ft_WideMemo;
            } else {
                c.type = declaredType(decl);
                c.size = declaredSize(decl);
            }
            const char* table = sqlite().column_table_name(s, i);
            const char* origin = sqlite().column_origin_name(s, i);
            // Both names are null for a column that does not come directly from a table, such as
            // an expression. Its required flag is then left as ColumnInfo set it.
            if (table && origin) {
                int notNull = 0, primaryKey = 0, autoIncrement = 0;
                if (sqlite().table_column_metadata(db_, sqlite().column_database_name(s, i), table, origin, nullptr,
                                                   nullptr, &notNull, &primaryKey, &autoIncrement) == SQLITE_OK) {
                    // An INTEGER PRIMARY KEY is the row id: never NULL, though not declared so.
                    bool rowId = primaryKey && decl == "INTEGER";
                    c.required = notNull || rowId;
                    // Replaces the ft_Integer that declaredType gave for INTEGER.
                    if (rowId && autoIncrement) c.type = ft_AutoInc;
                }
            }
            columns_.push_back(std::move(c));
        }
    }

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    // The constructor has already fetched the first row, so the first call only reports it. With
    // two rows, the calls return true without a step, true after one step, then false after
    // another.
    bool next() override {
        if (first_) {
            first_ = false;
            return hasRow_;
        }
        // Stepping a finished statement would make SQLite run it again from the start, so the end
        // has to be remembered here.
        if (!hasRow_) return false;
        step();
        return hasRow_;
    }

    // The kind follows the storage class of this row's value, not the column's declared type, so
    // it can differ from row to row. Text and bytes are views into SQLite's memory: they end with
    // the next step or the statement's reset, so a caller must copy what it keeps.
    Cell cell(size_t column) override {
        sqlite3_stmt* s = stmt_->get();
        int i = int(column);
        Cell c;
        switch (sqlite().column_type(s, i)) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER:
                c.kind = Cell::Integer;
                c.integer = sqlite().column_int64(s, i);
                break;
            case SQLITE_FLOAT:
                c.kind = Cell::Real;
                c.real = sqlite().column_double(s, i);
                break;
            case SQLITE_BLOB: {
                const void* p = sqlite().column_blob(s, i);
                c.kind = Cell::Bytes;
                c.data = std::string_view(static_cast<const char*>(p), size_t(sqlite().column_bytes(s, i)));
                break;
            }
            default: {
                // The text is fetched before its length because column_text may convert the value,
                // and column_bytes then counts the converted form.
                const unsigned char* p = sqlite().column_text(s, i);
                c.kind = Cell::Text;
                c.data = std::string_view(reinterpret_cast<const char*>(p), size_t(sqlite().column_bytes(s, i)));
            }
        }
        return c;
    }

private:
    void step() {
        int rc = sqlite().step(stmt_->get());
        if (rc == SQLITE_ROW) hasRow_ = true;
        else if (rc == SQLITE_DONE) hasRow_ = false;
        else fail(db_);
    }

    // Borrowed from the connection, which must outlive the cursor.
    sqlite3* db_;
    std::unique_ptr<SqliteStatement> stmt_;
    std::vector<ColumnInfo> columns_;
    bool hasRow_ = false;
    bool first_ = true;
};

// Owns the database handle and the prepared statements cached for it. Both execute and query walk
// a text through prepareNext, one statement at a time, with a pointer that marks how far they have
// come.
class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const ConnectionDefinition& def) {
        std::string file = utf16ToUtf8(kw::server::backslashToSlash(def.valueOr(kKeyDatabase, u"")));
        if (file.empty()) throw DatabaseError("No database file given (Database=)");
        // A missing file is created rather than refused. The full mutex mode makes SQLite
        // serialize calls on this handle from several threads.
        int rc = sqlite().open_v2(file.c_str(), &db_,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close. SQLite usually
            // hands out a handle even when opening fails, and it must be closed here because the
            // destructor does not run for a constructor that throws.
            std::string message = db_ ? sqlite().errmsg(db_) : "out of memory";
            sqlite().close(db_);
            throw DatabaseError(message);
        }
        sqlite().extended_result_codes(db_, 0);
        auto timeout = def.value(u"BusyTimeout");
        // Milliseconds to wait on a locked database. The default survives a value that stoi
        // rejects or that overflows int, while "250ms" is read as 250.
        int ms = 5000;
        if (timeout) {
            try {
                ms = std::stoi(utf16ToUtf8(*timeout));
            } catch (...) {
            }
        }
        sqlite().busy_timeout(db_, ms);
    }
    ~SqliteConnection() override {
        // The cached statements are finalized first. With close_v2, a statement still open
        // elsewhere delays the actual closing until it is finalized.
        for (auto& [sql, stmt] : cache_) sqlite().finalize(stmt);
        sqlite().close_v2(db_);
    }

    PlaceholderStyle placeholders() const noexcept override { return PlaceholderStyle::NumberedQuestion; }

    void execute(const DriverStatement& statement) override {
        const char* rest = statement.sql.c_str();
        // Each statement runs to its end before the next is prepared. In "CREATE TABLE t(a);
        // INSERT INTO t VALUES(1)" the second could not be prepared earlier, since t would not
        // exist yet. On a failure the later statements do not run.
        while (auto stmt = prepareNext(statement, rest)) {
            int rc;
            // Rows a statement returns are discarded, but it has to be stepped until done for its
            // whole effect to happen.
            while ((rc = sqlite().step(stmt->get())) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) fail(db_);
        }
    }

    std::unique_ptr<Cursor> query(const DriverStatement& statement) override {
        const char* rest = statement.sql.c_str();
        for (;;) {
            auto stmt = prepareNext(statement, rest);
            if (!stmt) throw DatabaseError("The statement text holds no statement");
            // Only the last statement supplies the cursor. For "INSERT ...; SELECT ..." the first
            // pass runs the INSERT to its end below and the second returns the SELECT.
            if (onlyBlanks(rest)) return std::make_unique<SqliteCursor>(db_, std::move(stmt));
            int rc;
            while ((rc = sqlite().step(stmt->get())) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) fail(db_);
        }
    }

    // Makes a running step return an error, which then reaches the caller of that step as a
    // DatabaseError through fail.
    void interrupt() noexcept override { sqlite().interrupt(db_); }
    bool usable() noexcept override { return true; }
    void reset() override {
        // Autocommit is off only inside an open transaction. The test is needed because ROLLBACK
        // without one is an error in SQLite.
        if (!sqlite().get_autocommit(db_)) {
            char* error = nullptr;
            if (sqlite().exec(db_, "ROLLBACK", nullptr, nullptr, &error) != SQLITE_OK) {
                // SQLite allocated this text, so it is copied before being freed and the exception
                // carries the copy.
                std::string message = error ? error : "rollback failed";
                sqlite().free(error);
                throw DatabaseError(message);
            }
        }
    }

private:
    // Prepares the next statement of the text (advancing `rest`) and binds the
    // parameters it uses; null when only blanks remain. A text of one statement is
    // prepared once per connection and kept (SQLite prepares it again by itself
    // when the schema changes).
    std::unique_ptr<SqliteStatement> prepareNext(const DriverStatement& statement, const char*& rest) {
        // The cache is keyed by the whole text, so it is consulted only at the start of that text.
        // This is computed before rest moves, because the test for storing needs the same answer.
        const bool whole = rest == statement.sql.c_str();
        std::unique_ptr<SqliteStatement> stmt;
        if (auto hit = whole ? cache_.find(statement.sql) : cache_.end(); hit != cache_.end()) {
            stmt = std::make_unique<SqliteStatement>(hit->second);
            // A cached text is a single statement, so rest goes straight to the terminator. The
            // next call from execute then finds only blanks and returns null, which ends its loop.
            rest += statement.sql.size();
        } else {
            stmt = std::make_unique<SqliteStatement>();
            // SQLite reports success with a null handle when the piece it compiled held no SQL, so
            // the loop goes on from the tail until a statement appears or only blanks are left.
            while (!stmt->get()) {
                if (onlyBlanks(rest)) return nullptr;
                const char* tail = nullptr;
                if (sqlite().prepare_v2(db_, rest, -1, &stmt->handle(), &tail) != SQLITE_OK) fail(db_);
                rest = tail ? tail : rest + std::strlen(rest);
            }
            // A text of several statements is not stored: its key would bring back only the first
            // one and skip the rest.
            if (whole && onlyBlanks(rest)) {
                if (cache_.size() >= kCachedStatements) {
                    for (auto& [sql, cached] : cache_) sqlite().finalize(cached);
                    cache_.clear();
                }
                // Ownership passes to the cache only after the insertion. If emplace throws, the
                // statement is still unmarked and its destructor finalizes it.
                cache_.emplace(statement.sql, stmt->get());
                stmt->markCached();
            }
        }
        // SQLite numbers parameters from 1 and the count is the highest number used. In "INSERT
        // ... ?1; UPDATE ... ?2" the second statement has count 2, so ?2 still gets the second
        // value although ?1 does not occur there. Parameters beyond the values given stay NULL.
        int count = sqlite().bind_parameter_count(stmt->get());
        for (int i = 1; i <= count && size_t(i) <= statement.parameters.size(); ++i) {
            const std::string& text = statement.parameters[size_t(i - 1)].utf8;
            // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because a
            // cursor can outlive the DriverStatement. Every value is bound as text, and SQLite
            // converts it where a column's affinity asks for that.
            if (sqlite().bind_text(stmt->get(), i, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
                fail(db_);
        }
        return stmt;
    }

    static constexpr size_t kCachedStatements = 64;
    sqlite3* db_ = nullptr;
    // Statement handles by full SQL text, owned by the connection. SqliteStatement objects built
    // from them only borrow the handle.
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<Driver> makeSqliteDriver() { return std::make_unique<DriverOf<SqliteConnection>>(); }

}  // namespace kw::functions::database
