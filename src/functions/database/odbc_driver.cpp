// The ODBC driver over unixODBC, for the engines reached through ODBC drivers. The
// definition becomes a connection string: ODBCDriver= (or the engine's usual
// driver name) as Driver, a DSN= passed as it is, Server, Port, Database,
// User_Name (UID) and Password (PWD). Texts travel as UTF-16 (SQL_C_WCHAR);
// NOT NULL flags come from SQL_DESC_NULLABLE, which drivers report more
// faithfully than SQLDescribeCol. ODBC connections are not pooled here (a fresh
// handle per call) unless the definition asks with Pooled=True.
#include <atomic>
#include <string>
#include <vector>

#include "functions/database/drivers.hpp"
#include "functions/database/odbc_library.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

// n counts UTF-16 code units, not bytes. The cast relies on SQLWCHAR being 16 bits wide, as it is
// in unixODBC.
std::u16string wide(const SQLWCHAR* s, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }

// The diagnostic records of a handle as one message.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    SQLWCHAR state[6], text[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    // Records are numbered from 1; past the last one the call returns SQL_NO_DATA, which ends the
    // loop. Two records "A" and "B" come out as "A; B".
    for (SQLSMALLINT i = 1; odbc().GetDiagRecW(type, handle, i, state, &native, text, 1024, &length) == SQL_SUCCESS;
         ++i) {
        if (!out.empty()) out += "; ";
        out += utf16ToUtf8(wide(text, size_t(std::min<SQLSMALLINT>(length, 1023))));
    }
    return out.empty() ? "ODBC error" : out;
}

// Reads the handle's own records, so it must run before another call on that handle replaces them.
// SQL_NO_DATA passes, because it marks the end of rows or a statement that touched none.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw DatabaseError(diagnostics(type, handle));
}

// Expects the lower-case form without blanks that connectionString() builds, so "SQL Anywhere"
// arrives as "sqlanywhere". The result has to match a driver name registered with unixODBC; an
// empty view means that no usual driver is known.
std::u16string_view driverNameFor(std::u16string_view folded) {
    if (folded == u"msacc" || folded == u"msaccess") return u"Microsoft Access Driver (*.mdb, *.accdb)";
    if (folded == u"mssql2000") return u"SQL Server";
    if (folded == u"mssql" || folded == u"mssqlserver") return u"ODBC Driver 18 for SQL Server";
    if (folded == u"oracle") return u"Oracle";
    if (folded == u"db2") return u"IBM DB2 ODBC DRIVER";
    if (folded == u"informix") return u"IBM INFORMIX ODBC DRIVER";
    if (folded == u"teradata") return u"Teradata";
    if (folded == u"sqlanywhere") return u"SQL Anywhere";
    if (folded == u"advantage") return u"Advantage StreamlineSQL ODBC";
    if (folded == u"firebird" || folded == u"interbase") return u"Firebird/InterBase(r) driver";
    return {};
}

// A value as a connection string carries it: inside braces when it holds ";" or
// braces or begins with a blank (some drivers read braces only there).
std::u16string braced(std::u16string_view v) {
    // A closing brace within the braces is doubled so that it does not end the value: a;b}c
    // becomes {a;b}}c}. An empty value stays empty and gets no braces.
    bool plain = v.find_first_of(u";{}") == std::u16string_view::npos && (v.empty() || v.front() != u' ');
    if (plain) return std::u16string(v);
    std::u16string out = u"{";
    for (char16_t c : v) {
        out += c;
        if (c == u'}') out += u'}';
    }
    return out + u"}";
}

// DSN wins over ODBCDriver, which wins over the engine's usual driver; with none of the three it
// throws. Keys absent from the definition are left out. Driver ID MSSQL with Server db1 and
// nothing else gives "Driver=ODBC Driver 18 for SQL Server;Server=db1;".
std::u16string connectionString(const ConnectionDefinition& def) {
    std::u16string id;
    for (char16_t c : def.valueOr(kKeyDriverID, u""))
        if (c != u' ') id += asciiLower(c);
    std::u16string out;
    auto add = [&](std::u16string_view key, std::u16string_view value) {
        out += key;
        out += u'=';
        out += braced(value);
        out += u';';
    };
    if (auto dsn = def.value(u"DSN")) add(u"DSN", *dsn);
    else if (auto name = def.value(u"ODBCDriver")) add(u"Driver", *name);
    else if (auto usual = driverNameFor(id); !usual.empty()) add(u"Driver", usual);
    else throw DatabaseError("The ODBC definition names neither ODBCDriver nor DSN");
    if (auto v = def.value(kKeyServer)) add(u"Server", *v);
    if (auto v = def.value(kKeyPort)) add(u"Port", *v);
    if (auto v = def.value(kKeyDatabase)) add(u"Database", *v);
    if (auto v = def.value(kKeyUserName)) add(u"UID", *v);
    if (auto v = def.value(kKeyPassword)) add(u"PWD", *v);
    return out;
}

// The type chosen here also decides how OdbcCursor::cell() fetches the value: as a 64-bit integer,
// a double, bytes or, for the remaining types, text. Decimals go as text and so do not pass
// through a double.
TKwFieldTypes typeOf(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR:
        case SQL_WCHAR: return ft_FixedWideChar;
        case SQL_VARCHAR:
        case SQL_WVARCHAR: return ft_WideString;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR: return ft_WideMemo;
        case SQL_SMALLINT: return ft_Smallint;
        case SQL_TINYINT: return ft_Shortint;
        case SQL_INTEGER: return ft_Integer;
        case SQL_BIGINT: return ft_Largeint;
        case SQL_BIT: return ft_Boolean;
        case SQL_REAL: return ft_Single;
        case SQL_FLOAT:
        case SQL_DOUBLE: return ft_Float;
        case SQL_DECIMAL:
        case SQL_NUMERIC: return ft_FMTBcd;
        case SQL_TYPE_DATE:
        case SQL_DATE: return ft_Date;
        case SQL_TYPE_TIME:
        case SQL_TIME: return ft_Time;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP: return ft_DateTime;
        case SQL_BINARY: return ft_Bytes;
        case SQL_VARBINARY: return ft_VarBytes;
        case SQL_LONGVARBINARY: return ft_Blob;
        case SQL_GUID: return ft_Guid;
        default: return ft_WideMemo;
    }
}

// A VARCHAR(50) column reports size 50, an INTEGER column 0 whatever the driver says.
bool hasSize(TKwFieldTypes t) {
    return t == ft_FixedWideChar || t == ft_WideString || t == ft_FMTBcd || t == ft_Bytes || t == ft_VarBytes;
}

// Owns one ODBC handle. If allocation fails the constructor throws, so the destructor does not run
// for a handle that was not made. Copies are deleted because two owners would free the same handle
// twice.
struct Handle {
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type(type) {
        if (!SQL_SUCCEEDED(odbc().AllocHandle(type, parent, &h))) throw DatabaseError("ODBC handle could not be made");
    }
    ~Handle() { odbc().FreeHandle(type, h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLSMALLINT type;
    SQLHANDLE h = SQL_NULL_HANDLE;
};

class OdbcCursor final : public Cursor {
public:
    // Takes a statement that has already been executed and describes its columns once. ODBC
    // numbers columns from 1; a statement without a result set has 0 of them, which next() relies
    // on.
    OdbcCursor(std::unique_ptr<Handle> stmt, std::vector<std::u16string> params, std::atomic<SQLHSTMT>& running)
        : stmt_(std::move(stmt)), params_(std::move(params)), running_(running) {
        SQLSMALLINT n = 0;
        check(odbc().NumResultCols(stmt_->h, &n), SQL_HANDLE_STMT, stmt_->h);
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLWCHAR name[256];
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            check(odbc().DescribeColW(stmt_->h, i, name, 256, &nameLength, &type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt_->h);
            SQLLEN nullableAttr = SQL_NULLABLE_UNKNOWN;
            odbc().ColAttributeW(stmt_->h, i, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &nullableAttr);
            ColumnInfo c;
            // nameLength is the full length of the name even if the buffer cut it, so it is capped
            // at the 255 units that fit before the zero.
            c.name = wide(name, size_t(std::min<SQLSMALLINT>(nameLength, 255)));
            c.type = typeOf(type);
            c.size = hasSize(c.type) ? int32_t(std::min<SQLULEN>(size, 0x7fffffff)) : 0;
            c.required = nullableAttr == SQL_NO_NULLS;
            columns_.push_back(std::move(c));
        }
    }
    ~OdbcCursor() override {
        // Members are destroyed after this body, so the handle is withdrawn from interrupt()
        // before stmt_ frees it. The result of CloseCursor is ignored, since a statement without a
        // result set has no cursor to close.
        running_.store(SQL_NULL_HANDLE);
        odbc().CloseCursor(stmt_->h);
    }

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    bool next() override {
        // Fetching from a statement that produced no result set is an error in ODBC, so the driver
        // is not asked.
        if (columns_.empty()) return false;
        SQLRETURN rc = odbc().Fetch(stmt_->h);
        if (rc == SQL_NO_DATA) return false;
        check(rc, SQL_HANDLE_STMT, stmt_->h);
        return true;
    }

    // Valid after next() has returned true; a NULL leaves the cell's kind at its default.
    // SQLGetData hands a value out once, and many drivers allow it only in ascending column order.
    Cell cell(size_t column) override {
        SQLUSMALLINT i = SQLUSMALLINT(column + 1);
        Cell c;
        switch (columns_[column].type) {
            case ft_Smallint:
            case ft_Shortint:
            case ft_Integer:
            case ft_Largeint:
            case ft_Boolean:
                if (fixedSize(i, SQL_C_SBIGINT, c.integer)) c.kind = Cell::Integer;
                return c;
            case ft_Single:
            case ft_Float:
                if (fixedSize(i, SQL_C_DOUBLE, c.real)) c.kind = Cell::Real;
                return c;
            case ft_Bytes:
            case ft_VarBytes:
            case ft_Blob:
                if (!readAll(i, SQL_C_BINARY, 0)) return c;
                c.kind = Cell::Bytes;
                c.data = data_;
                return c;
            default:
                if (!readAll(i, SQL_C_WCHAR, sizeof(SQLWCHAR))) return c;
                // Converted only after all pieces are joined, because a surrogate pair may be
                // split between two of them.
                text_ = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data_.data()),
                                                        data_.size() / sizeof(SQLWCHAR)));
                c.kind = Cell::Text;
                c.data = text_;
                return c;
        }
    }

private:
    // A number column's value; false for NULL.
    template <class Number>
    bool fixedSize(SQLUSMALLINT column, SQLSMALLINT type, Number& out) {
        SQLLEN indicator = 0;
        // The driver ignores the buffer length 0 for fixed-size C types and writes as many bytes
        // as the type code implies, so `out` must have exactly that type.
        check(odbc().GetData(stmt_->h, column, type, &out, 0, &indicator), SQL_HANDLE_STMT, stmt_->h);
        return indicator != SQL_NULL_DATA;
    }

    // The whole value of a column in pieces (long data); false for NULL.
    // `terminator`: the bytes of the zero the driver ends each text piece with.
    bool readAll(SQLUSMALLINT column, SQLSMALLINT type, size_t terminator) {
        data_.clear();
        char piece[8192];
        for (;;) {
            SQLLEN indicator = 0;
            SQLRETURN rc = odbc().GetData(stmt_->h, column, type, piece, sizeof piece, &indicator);
            if (rc == SQL_NO_DATA) return true;
            check(rc, SQL_HANDLE_STMT, stmt_->h);
            if (indicator == SQL_NULL_DATA) return false;
            size_t room = sizeof piece - terminator;
            // The indicator gives the bytes that were left before this call, not those delivered,
            // or SQL_NO_TOTAL when the driver cannot tell. Text has 8190 usable bytes per piece,
            // so 20000 bytes arrive as 8190, 8190 and 3620, with indicators 20000, 11810 and 3620.
            size_t got = (indicator == SQL_NO_TOTAL || size_t(indicator) > room) ? room : size_t(indicator);
            got -= got % (terminator ? terminator : 1);
            data_.append(piece, got);
            if (rc == SQL_SUCCESS) return true;
        }
    }

    std::unique_ptr<Handle> stmt_;
    std::vector<std::u16string> params_;  // bound by address until the statement closes
    std::atomic<SQLHSTMT>& running_;
    std::vector<ColumnInfo> columns_;
    std::string data_, text_;
};

class OdbcConnection final : public Connection {
public:
    // env_ is declared before dbc_, so the parent handle exists when dbc_ needs it and is freed
    // after it. If the connect fails, this class's destructor does not run, but both handles are
    // still freed as members.
    explicit OdbcConnection(const ConnectionDefinition& def) : dbc_(SQL_HANDLE_DBC, env_.h) {
        std::u16string text = connectionString(def);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = odbc().DriverConnectW(dbc_.h, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                             SQLSMALLINT(text.size()), out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) throw DatabaseError(diagnostics(SQL_HANDLE_DBC, dbc_.h));
        connected_ = true;
    }
    ~OdbcConnection() override {
        if (connected_) odbc().Disconnect(dbc_.h);
    }

    PlaceholderStyle placeholders() const noexcept override { return PlaceholderStyle::Question; }

    void execute(const DriverStatement& statement) override {
        run(statement);
        running_.store(SQL_NULL_HANDLE);
    }

    std::unique_ptr<Cursor> query(const DriverStatement& statement) override {
        auto [stmt, params] = run(statement);
        // running_ keeps naming the statement after this returns, so an interrupt also reaches a
        // fetch; the cursor clears it at its end. The cursor refers to running_ and therefore must
        // not outlive the connection.
        return std::make_unique<OdbcCursor>(std::move(stmt), std::move(params), running_);
    }

    void interrupt() noexcept override {
        // The handle is null while no statement is registered, and then nothing is cancelled.
        if (SQLHSTMT s = running_.load()) odbc().Cancel(s);
    }
    bool usable() noexcept override {
        SQLUINTEGER dead = SQL_CD_FALSE;
        return SQL_SUCCEEDED(odbc().GetConnectAttr(dbc_.h, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
               dead == SQL_CD_FALSE;
    }
    void reset() override { check(odbc().EndTran(SQL_HANDLE_DBC, dbc_.h, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc_.h); }

private:
    struct Environment : Handle {
        Environment() : Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
            // The version must be set before a connection handle is allocated, or the driver
            // manager refuses to make one. The number itself travels in the pointer argument.
            odbc().SetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        }
    };

    // Prepares, binds and executes; the statement stays the one an interrupt
    // cancels until the caller clears it.
    std::pair<std::unique_ptr<Handle>, std::vector<std::u16string>> run(const DriverStatement& statement) {
        auto stmt = std::make_unique<Handle>(SQL_HANDLE_STMT, dbc_.h);
        std::u16string sql = utf8ToUtf16(statement.sql);
        check(odbc().PrepareW(stmt->h, reinterpret_cast<SQLWCHAR*>(sql.data()), SQLINTEGER(sql.size())),
              SQL_HANDLE_STMT, stmt->h);
        std::vector<std::u16string> params;
        std::vector<SQLLEN> lengths(statement.parameters.size());
        // All texts are converted before the first is bound: BindParameter keeps addresses, and a
        // growing vector would move its strings.
        for (const auto& p : statement.parameters) params.push_back(utf8ToUtf16(p.utf8));
        for (size_t i = 0; i < params.size(); ++i) {
            lengths[i] = SQLLEN(params[i].size() * sizeof(SQLWCHAR));
            SQLSMALLINT sqlType = statement.parameters[i].longText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            // The column size counts UTF-16 units and is at least 1, as some drivers refuse 0; the
            // length counts bytes. "abc" gives 3 and 6, an empty text 1 and 0.
            check(odbc().BindParameter(stmt->h, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType,
                                       std::max<SQLULEN>(params[i].size(), 1), 0, params[i].data(), lengths[i],
                                       &lengths[i]),
                  SQL_HANDLE_STMT, stmt->h);
        }
        // Registered before Execute, so that an interrupt can reach the statement while it is
        // still executing.
        running_.store(stmt->h);
        SQLRETURN rc = odbc().Execute(stmt->h);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            // Withdrawn before check() throws, because unwinding frees the statement. SQL_NO_DATA
            // is no failure: an UPDATE or DELETE that matches no row returns it.
            running_.store(SQL_NULL_HANDLE);
            check(rc, SQL_HANDLE_STMT, stmt->h);
        }
        // Moving the vector leaves its strings where they are, so the bound addresses stay valid
        // with the new owner.
        return {std::move(stmt), std::move(params)};
    }

    Environment env_;
    Handle dbc_;
    bool connected_ = false;
    std::atomic<SQLHSTMT> running_{SQL_NULL_HANDLE};
};

}  // namespace

std::unique_ptr<Driver> makeOdbcDriver() { return std::make_unique<DriverOf<OdbcConnection, false>>(); }

}  // namespace kw::functions::database
