// The PostgreSQL driver over libpq. Statements run with text parameters; a query's
// rows arrive one at a time (single-row mode), so a large result is never held
// whole. Column types come from the type OIDs, sizes from the type modifiers and
// the NOT NULL flags from pg_attribute (asked once per statement text and
// connection, since libpq does not report them). libpq is opened with the first
// connection (pq_library.hpp).
#include <map>
#include <string>
#include <vector>

#include "functions/database/drivers.hpp"
#include "functions/database/idle_socket.hpp"
#include "functions/database/pq_library.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

// Type OIDs of pg_type.
enum : Oid {
    // Built-in types have the same OID in every database, so constants suffice. Types created by
    // users get theirs on creation and fall to the default of typeOf().
    kBool = 16,
    kBytea = 17,
    kChar = 18,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kJson = 114,
    kXml = 142,
    kFloat4 = 700,
    kFloat8 = 701,
    kMoney = 790,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kInterval = 1186,
    kTimeTz = 1266,
    kNumeric = 1700,
    kUuid = 2950,
    kJsonb = 3802,
};

TKwFieldTypes typeOf(Oid oid) {
    switch (oid) {
        case kBool: return ft_Boolean;
        case kBytea: return ft_Blob;
        case kChar:
        case kBpchar: return ft_FixedWideChar;
        case kName:
        case kVarchar: return ft_WideString;
        case kInt8: return ft_Largeint;
        case kInt2: return ft_Smallint;
        case kInt4: return ft_Integer;
        case kOid: return ft_LongWord;
        case kFloat4: return ft_Single;
        case kFloat8: return ft_Float;
        case kMoney: return ft_Currency;
        case kNumeric: return ft_FMTBcd;
        case kDate: return ft_Date;
        case kTime:
        case kTimeTz: return ft_Time;
        case kTimestamp: return ft_DateTime;
        case kTimestampTz: return ft_TimeStamp;
        case kUuid: return ft_Guid;
        default: return ft_WideMemo;  // text, json, xml, intervals, arrays, ...: their text form
    }
}

// A modifier of -1 means that none was declared; of these types only name then has a fixed length,
// 63 bytes. varchar(50) has modifier 54 and gives 50. numeric(10,2) has (10 << 16 | 2) + 4 =
// 655366; less 4 and shifted right by 16, that is the precision 10.
int32_t sizeOf(Oid oid, int mod) {
    if (mod < 0) return oid == kName ? 63 : 0;
    switch (oid) {
        case kBpchar:
        case kVarchar: return mod - 4;                     // n + 4
        case kNumeric: return ((mod - 4) >> 16) & 0xFFFF;  // precision
        default: return 0;
    }
}

// libpq ends its messages with a newline, which is cut here. A null or blank message becomes a
// fixed text, so the result is not empty.
std::string errorText(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "PostgreSQL error" : s;
}

// Owns one PGresult, or null, which PQclear ignores. Move assignment swaps, so the result held
// before is cleared when the moved-from object dies.
struct Result {
    explicit Result(PGresult* r = nullptr) : r(r) {}
    ~Result() { pq().clear(r); }
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result& operator=(Result&& o) noexcept {
        std::swap(r, o.r);
        return *this;
    }
    PGresult* r;
};

// A null result counts as a failure, and so do the states not listed, such as those of COPY.
bool failed(const Result& res) {
    ExecStatusType s = pq().resultStatus(res.r);
    return !res.r ||
           !(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_SINGLE_TUPLE || s == PGRES_EMPTY_QUERY);
}

// The parameter arrays libpq takes.
struct ParameterArrays {
    // The arrays hold pointers into the statement's texts, so the statement must outlive them.
    explicit ParameterArrays(const DriverStatement& s) {
        for (const auto& p : s.parameters) {
            values.push_back(p.utf8.c_str());
            lengths.push_back(int(p.utf8.size()));
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
};

// "\x0a0b..." (bytea's hex output) as bytes.
std::string unhex(std::string_view s) {
    if (!s.starts_with("\\x")) return std::string(s);
    // Setting bit 0x20 folds A-F to a-f, so 'F' and 'f' both give 15. The pair "4f" becomes 4 << 4
    // | 15 = 79.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    out.reserve((s.size() - 2) / 2);
    for (size_t i = 2; i + 1 < s.size(); i += 2) out.push_back(char(nibble(s[i]) << 4 | nibble(s[i + 1])));
    return out;
}

class PgCursor final : public Cursor {
public:
    // query() has already read the first result to learn the columns. If that is a
    // PGRES_SINGLE_TUPLE, it is a row still to be handed out; otherwise, also for a null result,
    // there are no rows.
    PgCursor(PGconn* conn, PGcancel* cancel, Result first, std::vector<ColumnInfo> columns)
        : conn_(conn), cancel_(cancel), current_(std::move(first)), columns_(std::move(columns)) {
        done_ = pq().resultStatus(current_.r) != PGRES_SINGLE_TUPLE;
        pending_ = !done_;
    }
    ~PgCursor() override {
        // libpq accepts no new command until PQgetResult has returned null, so a cursor dropped
        // early has to read the rest for the connection to stay usable.
        if (!finished_) {
            // A result left half read: stop the server sending it, then drain.
            if (!done_) {
                char error[256];
                pq().cancel(cancel_, error, sizeof error);
            }
            while (PGresult* r = pq().getResult(conn_)) pq().clear(r);
        }
    }

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    // With two rows, the first call hands out the row query() fetched, the second reads the next
    // one-row result, and the third gets the empty PGRES_TUPLES_OK that ends single-row mode, so
    // it calls finish() and returns false.
    bool next() override {
        if (pending_) {
            pending_ = false;
            return true;
        }
        if (done_) {
            finish();
            return false;
        }
        current_ = Result(pq().getResult(conn_));
        ExecStatusType s = pq().resultStatus(current_.r);
        if (s == PGRES_SINGLE_TUPLE) return true;
        // Set before the error is thrown, so that the destructor drains the connection without
        // cancelling a statement that has already ended.
        done_ = true;
        if (failed(current_)) throw DatabaseError(errorText(pq().resultErrorMessage(current_.r)));
        finish();
        return false;
    }

    Cell cell(size_t column) override {
        Cell c;
        int i = int(column);
        // Each result holds one row, hence row 0. The value's text lies inside current_, which a
        // later next() replaces.
        if (pq().getisnull(current_.r, 0, i)) return c;
        std::string_view text(pq().getvalue(current_.r, 0, i), size_t(pq().getlength(current_.r, 0, i)));
        if (columns_[column].type == ft_Blob) {
            bytes_ = unhex(text);
            c.kind = Cell::Bytes;
            c.data = bytes_;
        } else {
            c.kind = Cell::Text;
            c.data = text;
        }
        return c;
    }

private:
    // Results of later statements in the same text are read and their rows dropped, but a failure
    // among them is thrown.
    void finish() {
        if (finished_) return;
        finished_ = true;
        while (PGresult* r = pq().getResult(conn_)) {
            Result rest(r);
            if (failed(rest)) throw DatabaseError(errorText(pq().resultErrorMessage(r)));
        }
    }

    PGconn* conn_;
    PGcancel* cancel_;
    Result current_;
    std::vector<ColumnInfo> columns_;
    std::string bytes_;
    bool pending_ = false;   // current_ holds a row not yet handed out
    bool done_ = false;      // the last result has arrived
    bool finished_ = false;  // and every result has been read
};

class PgConnection final : public Connection {
public:
    explicit PgConnection(const ConnectionDefinition& def) {
        std::vector<std::pair<const char*, std::string>> params{
            {"host", def.value(kKeyServer) ? def.utf8(kKeyServer) : "localhost"},
            {"port", def.utf8(kKeyPort)},
            {"dbname", def.utf8(kKeyDatabase)},
            {"user", def.utf8(kKeyUserName)},
            {"password", def.utf8(kKeyPassword)},
            {"client_encoding", def.value(kKeyCharacterSet) ? def.utf8(kKeyCharacterSet) : "UTF8"},
            {"connect_timeout", def.value(u"ConnectTimeout") ? def.utf8(u"ConnectTimeout") : "10"},
            {"options", "-c DateStyle=ISO,YMD -c IntervalStyle=iso_8601"},
            {"application_name", "kwelbrix"},
        };
        std::vector<const char*> keys, values;
        // Empty values are left out so that libpq applies its own defaults, for instance for the
        // port. The loop takes references because the collected pointers must lead into `params`,
        // which lives until the connect call.
        for (auto& [k, v] : params) {
            if (v.empty()) continue;
            keys.push_back(k);
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // The null entries end the arrays. The last argument, 0, keeps a database name from being
        // read as a whole connection string.
        conn_ = pq().connectdbParams(keys.data(), values.data(), 0);
        if (!conn_ || pq().status(conn_) != CONNECTION_OK) {
            // The message is copied first because PQfinish frees its storage. A failed connect
            // still leaves an object to release, and the destructor does not run when the
            // constructor throws.
            std::string message = conn_ ? errorText(pq().errorMessage(conn_)) : "out of memory";
            pq().finish(conn_);
            throw DatabaseError(message);
        }
        // By default libpq writes server notices to stderr; the empty processor drops them.
        pq().setNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // PQcancel works on this separate object, so interrupt() can run on another thread without
        // touching a PGconn in use.
        cancel_ = pq().getCancel(conn_);
    }
    ~PgConnection() override {
        pq().freeCancel(cancel_);
        pq().finish(conn_);
    }

    PlaceholderStyle placeholders() const noexcept override { return PlaceholderStyle::Dollar; }

    void execute(const DriverStatement& statement) override {
        // PQexec accepts several statements in one text, PQexecParams only one, so a text with
        // parameters must be a single statement.
        Result res(statement.parameters.empty() ? pq().exec(conn_, statement.sql.c_str()) : execParams(statement));
        if (failed(res))
            throw DatabaseError(errorText(res.r ? pq().resultErrorMessage(res.r) : pq().errorMessage(conn_)));
    }

    std::unique_ptr<Cursor> query(const DriverStatement& statement) override {
        // Has to come before the send: it runs statements of its own, which the connection refuses
        // while this query's results are unread.
        std::vector<bool> required = requiredFlags(statement);
        ParameterArrays p(statement);
        int sent = statement.parameters.empty()
                       ? pq().sendQuery(conn_, statement.sql.c_str())
                       : pq().sendQueryParams(conn_, statement.sql.c_str(), int(p.values.size()), nullptr,
                                              p.values.data(), p.lengths.data(), nullptr, 0);
        if (!sent) throw DatabaseError(errorText(pq().errorMessage(conn_)));
        // Takes effect only between the send and the first PQgetResult.
        pq().setSingleRowMode(conn_);
        // Results of earlier statements of a several-statement text are passed over.
        Result first;
        for (;;) {
            first = Result(pq().getResult(conn_));
            // No statement in the text returned a result set, so the cursor has no columns and its
            // next() returns false.
            if (!first.r) return std::make_unique<PgCursor>(conn_, cancel_, Result(), std::vector<ColumnInfo>{});
            if (failed(first)) {
                std::string message = errorText(pq().resultErrorMessage(first.r));
                while (PGresult* r = pq().getResult(conn_)) pq().clear(r);
                throw DatabaseError(message);
            }
            ExecStatusType s = pq().resultStatus(first.r);
            // PGRES_TUPLES_OK as the first result is a result set without rows; it still describes
            // its columns.
            if (s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK) break;
        }
        std::vector<ColumnInfo> columns = columnsOf(first.r, required);
        return std::make_unique<PgCursor>(conn_, cancel_, std::move(first), std::move(columns));
    }

    void interrupt() noexcept override {
        char error[256];
        pq().cancel(cancel_, error, sizeof error);
    }

    bool usable() noexcept override {
        // The status is only what libpq last noticed, so the socket is checked as well. Waiting
        // input may be a notice or the server's goodbye, and reading it lets libpq update the
        // status.
        if (pq().status(conn_) != CONNECTION_OK) return false;
        switch (idleSocketState(pq().socket(conn_))) {
            case IdleSocket::Quiet: return true;
            case IdleSocket::Closed: return false;
            case IdleSocket::HasInput: return pq().consumeInput(conn_) && pq().status(conn_) == CONNECTION_OK;
        }
        return false;
    }

    void reset() override {
        // The server refuses DISCARD ALL inside a transaction block, so an open or failed
        // transaction is rolled back first.
        if (pq().transactionStatus(conn_) != PQTRANS_IDLE) run("ROLLBACK");
        run("DISCARD ALL");
    }

private:
    PGresult* execParams(const DriverStatement& s) {
        ParameterArrays p(s);
        return pq().execParams(conn_, s.sql.c_str(), int(p.values.size()), nullptr, p.values.data(), p.lengths.data(),
                               nullptr, 0);
    }

    void run(const char* sql) {
        Result res(pq().exec(conn_, sql));
        if (failed(res)) throw DatabaseError(errorText(pq().errorMessage(conn_)));
    }

    std::vector<ColumnInfo> columnsOf(PGresult* r, const std::vector<bool>& required) {
        std::vector<ColumnInfo> columns;
        int n = pq().nfields(r);
        for (int i = 0; i < n; ++i) {
            ColumnInfo c;
            c.name = utf8ToUtf16(pq().fname(r, i));
            c.type = typeOf(pq().ftype(r, i));
            c.size = sizeOf(pq().ftype(r, i), pq().fmod(r, i));
            // requiredFlags() returns an empty vector when the statement cannot be prepared or
            // described; the columns then count as nullable.
            c.required = size_t(i) < required.size() && required[size_t(i)];
            columns.push_back(std::move(c));
        }
        return columns;
    }

    // The NOT NULL flag of each result column (false for expressions), asked of the
    // server once per statement text on this connection.
    std::vector<bool> requiredFlags(const DriverStatement& s) {
        auto it = requiredBySql_.find(s.sql);
        if (it != requiredBySql_.end()) return it->second;
        std::vector<bool> flags;
        // The empty name stands for the unnamed statement, which each new prepare replaces, so
        // nothing piles up on the server.
        Result prepared(pq().prepare(conn_, "", s.sql.c_str(), 0, nullptr));
        if (failed(prepared)) return flags;  // the statement itself reports the error
        Result described(pq().describePrepared(conn_, ""));
        if (failed(described)) return flags;
        int n = pq().nfields(described.r);
        flags.assign(size_t(n), false);
        std::string tables;
        for (int i = 0; i < n; ++i)
            if (Oid t = pq().ftable(described.r, i); t != InvalidOid) {
                if (!tables.empty()) tables += ',';
                tables += std::to_string(t);
            }
        if (!tables.empty()) {
            // For a column of table 16400 beside an expression, the array literal is {16400}. A
            // table with several result columns is repeated in it, which ANY does not mind.
            std::string arg = '{' + tables + '}';
            const char* values[] = {arg.c_str()};
            Result attrs(pq().execParams(conn_,
                                         "SELECT attrelid, attnum, attnotnull FROM pg_attribute "
                                         "WHERE attrelid = ANY($1::oid[]) AND attnum > 0",
                                         1, nullptr, values, nullptr, nullptr, 0));
            if (!failed(attrs)) {
                std::map<std::pair<Oid, int>, bool> notNull;
                for (int row = 0; row < pq().ntuples(attrs.r); ++row)
                    notNull[{Oid(std::stoul(pq().getvalue(attrs.r, row, 0))),
                             std::stoi(pq().getvalue(attrs.r, row, 1))}] = pq().getvalue(attrs.r, row, 2)[0] == 't';
                for (int i = 0; i < n; ++i) {
                    // An expression looks up {0, 0}, which is not in the map because the query
                    // asks only for attnum > 0, so its flag stays false.
                    auto at = notNull.find({pq().ftable(described.r, i), pq().ftablecol(described.r, i)});
                    flags[size_t(i)] = at != notNull.end() && at->second;
                }
            }
        }
        // Bounds the memory used when statement texts keep changing: at 256 entries the whole
        // cache is dropped, and flags are asked for anew.
        if (requiredBySql_.size() >= kRequiredCacheSize) requiredBySql_.clear();
        requiredBySql_.emplace(s.sql, flags);
        return flags;
    }

    static constexpr size_t kRequiredCacheSize = 256;
    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    std::map<std::string, std::vector<bool>> requiredBySql_;
};

}  // namespace

std::unique_ptr<Driver> makePostgresDriver() { return std::make_unique<DriverOf<PgConnection>>(); }

}  // namespace kw::functions::database
