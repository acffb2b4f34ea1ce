// The MySQL/MariaDB driver over MariaDB Connector/C. Statements are prepared
// statements with text parameters; rows are fetched from the server as they are
// read (no client-side copy of the result). Column sizes come in bytes and are
// turned into characters by the column's character set. A running statement is
// stopped by KILL QUERY sent on a second connection.
#include <cstring>
#include <string>
#include <vector>

#include "functions/database/drivers.hpp"
#include "functions/database/idle_socket.hpp"
#include "functions/database/mariadb_library.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

constexpr unsigned kBinaryCharset = 63;
// The starting buffer size for text and byte columns; MariaCursor::next enlarges a column's buffer
// when a value does not fit.
constexpr unsigned long kFirstBuffer = 256;

// The connection keeps these values after connecting, because interrupt() opens a second
// connection with them.
struct Settings {
    std::string host, user, password, database, charset;
    unsigned port = 0;
    unsigned timeout = 10;
};

Settings settingsOf(const ConnectionDefinition& def) {
    Settings s;
    s.host = def.value(kKeyServer) ? def.utf8(kKeyServer) : "localhost";
    s.user = def.utf8(kKeyUserName);
    s.password = def.utf8(kKeyPassword);
    s.database = def.utf8(kKeyDatabase);
    s.charset = def.value(kKeyCharacterSet) ? def.utf8(kKeyCharacterSet) : "utf8mb4";
    // std::stoul throws for text without a leading number and for a value out of range; both
    // become one DatabaseError. A missing Port stays 0, which makes the client library use its
    // default port.
    try {
        if (def.value(kKeyPort)) s.port = unsigned(std::stoul(def.utf8(kKeyPort)));
        if (def.value(u"ConnectTimeout")) s.timeout = unsigned(std::stoul(def.utf8(u"ConnectTimeout")));
    } catch (const std::exception&) {
        throw DatabaseError("Port and ConnectTimeout must be numbers");
    }
    return s;
}

MYSQL* open(const Settings& s) {
    MYSQL* m = mariadb().init(nullptr);
    if (!m) throw DatabaseError("out of memory");
    mariadb().optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &s.timeout);
    mariadb().optionsv(m, MYSQL_SET_CHARSET_NAME, s.charset.c_str());
    // Turns off LOAD DATA LOCAL, so that the server cannot have this process send it local files.
    unsigned off = 0;
    mariadb().optionsv(m, MYSQL_OPT_LOCAL_INFILE, &off);
    if (!mariadb().real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                s.database.empty() ? nullptr : s.database.c_str(), s.port, nullptr, 0)) {
        // The message text belongs to the handle, so it is copied before the handle is closed.
        std::string message = mariadb().error(m);
        mariadb().close(m);
        throw DatabaseError(message);
    }
    return m;
}

// The server reports the same type code for CHAR and BINARY, for VARCHAR and VARBINARY, and for
// TEXT and BLOB; only the binary character set number tells them apart.
TKwFieldTypes typeOf(const MYSQL_FIELD& f) {
    bool isUnsigned = f.flags & UNSIGNED_FLAG;
    bool binary = f.charsetnr == kBinaryCharset;
    switch (f.type) {
        case MYSQL_TYPE_TINY: return isUnsigned ? ft_Byte : ft_Shortint;
        case MYSQL_TYPE_SHORT: return isUnsigned ? ft_Word : ft_Smallint;
        case MYSQL_TYPE_YEAR: return ft_Smallint;
        case MYSQL_TYPE_INT24: return ft_Integer;
        case MYSQL_TYPE_LONG: return isUnsigned ? ft_LongWord : ft_Integer;
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_BIT: return ft_Largeint;
        case MYSQL_TYPE_FLOAT: return ft_Single;
        case MYSQL_TYPE_DOUBLE: return ft_Float;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return ft_FMTBcd;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return ft_Date;
        case MYSQL_TYPE_TIME: return ft_Time;
        case MYSQL_TYPE_DATETIME: return ft_DateTime;
        case MYSQL_TYPE_TIMESTAMP: return ft_TimeStamp;
        case MYSQL_TYPE_STRING: return binary ? ft_Bytes : ft_FixedWideChar;
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR: return binary ? ft_VarBytes : ft_WideString;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB: return binary ? ft_Blob : ft_WideMemo;
        default: return binary ? ft_Blob : ft_WideMemo;  // JSON, ENUM, SET, GEOMETRY, ...
    }
}

int32_t sizeOf(const MYSQL_FIELD& f, TKwFieldTypes type) {
    switch (type) {
        case ft_FixedWideChar:
        case ft_WideString: {
            // The reported length is in bytes at the character set's widest character: a
            // VARCHAR(50) in utf8mb4 reports 200, and 200 / 4 gives 50. An unknown character set
            // counts one byte per character.
            const MARIADB_CHARSET_INFO* cs = mariadb().get_charset_by_nr(f.charsetnr);
            unsigned per = cs && cs->char_maxlen ? cs->char_maxlen : 1;
            return int32_t(f.length / per);
        }
        case ft_Bytes:
        case ft_VarBytes: return int32_t(f.length);
        case ft_FMTBcd: return int32_t(f.length > 2 ? f.length - 2 : f.length);  // precision (sign and point)
        default: return 0;
    }
}

// Owns a prepared statement handle and closes it when destroyed; copying is off because two owners
// would close it twice. If no handle could be made, the error is read from the connection instead.
struct Statement {
    explicit Statement(MYSQL* m) : s(mariadb().stmt_init(m)) {
        if (!s) throw DatabaseError(mariadb().error(m));
    }
    ~Statement() { mariadb().stmt_close(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[noreturn]] void fail() const { throw DatabaseError(mariadb().stmt_error(s)); }
    MYSQL_STMT* s;
};

// Prepares the statement and binds its parameters as text.
std::unique_ptr<Statement> prepared(MYSQL* m, const DriverStatement& statement, std::vector<MYSQL_BIND>& binds,
                                    std::vector<unsigned long>& lengths) {
    auto st = std::make_unique<Statement>(m);
    if (mariadb().stmt_prepare(st->s, statement.sql.data(), statement.sql.size())) st->fail();
    size_t n = statement.parameters.size();
    // The bind call takes no count and reads one entry per marker, so a shorter parameter list
    // would make it read past the end of binds.
    if (mariadb().stmt_param_count(st->s) != n)
        throw DatabaseError("The statement's parameters do not match its markers");
    // Both vectors get their full size before any address is taken, since each bind points into
    // lengths and into the statement's own texts. The caller owns them, and they must stay in
    // place until the statement has been executed.
    binds.assign(n, MYSQL_BIND{});
    lengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const BoundText& p = statement.parameters[i];
        lengths[i] = p.utf8.size();
        // Long texts too: a BLOB parameter would reach a text column as bytes,
        // without the character-set conversion.
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = const_cast<char*>(p.utf8.data());
        binds[i].buffer_length = p.utf8.size();
        binds[i].length = &lengths[i];
    }
    if (n && mariadb().stmt_bind_param(st->s, binds.data())) st->fail();
    if (mariadb().stmt_execute(st->s)) st->fail();
    return st;
}

// Reads the result row by row: each fetch writes into the slots through the addresses in binds_,
// and cell() hands out what the slots hold. The cursor owns the statement, so the result stays
// open as long as the cursor; until it is read to the end or the cursor goes, the connection
// cannot run another statement.
class MariaCursor final : public Cursor {
public:
    MariaCursor(std::unique_ptr<Statement> st, MYSQL_RES* meta) : st_(std::move(st)) {
        unsigned n = meta ? mariadb().num_fields(meta) : 0;
        MYSQL_FIELD* fields = meta ? mariadb().fetch_fields(meta) : nullptr;
        // Sized once, before the loop stores addresses of slot members in the binds. Resizing it
        // later would leave those addresses dangling.
        slots_.resize(n);
        binds_.assign(n, MYSQL_BIND{});
        for (unsigned i = 0; i < n; ++i) {
            ColumnInfo c;
            c.name = utf8ToUtf16(std::string_view(fields[i].name, fields[i].name_length));
            c.type = typeOf(fields[i]);
            c.size = sizeOf(fields[i], c.type);
            c.required = fields[i].flags & NOT_NULL_FLAG;
            columns_.push_back(std::move(c));
            Slot& slot = slots_[i];
            MYSQL_BIND& b = binds_[i];
            switch (fields[i].type) {
                case MYSQL_TYPE_TINY:
                case MYSQL_TYPE_SHORT:
                case MYSQL_TYPE_INT24:
                case MYSQL_TYPE_LONG:
                case MYSQL_TYPE_LONGLONG:
                case MYSQL_TYPE_YEAR:
                    // The library converts integers of each width to 64 bits, so one slot member
                    // serves them all.
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &slot.integer;
                    b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) && fields[i].type != MYSQL_TYPE_LONGLONG;
                    slot.kind = Cell::Integer;
                    break;
                case MYSQL_TYPE_FLOAT:
                case MYSQL_TYPE_DOUBLE:
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &slot.real;
                    slot.kind = Cell::Real;
                    break;
                default:
                    slot.bytes.resize(kFirstBuffer);
                    b.buffer_type = fields[i].charsetnr == kBinaryCharset ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                    b.buffer = slot.bytes.data();
                    b.buffer_length = kFirstBuffer;
                    slot.kind = fields[i].charsetnr == kBinaryCharset ? Cell::Bytes : Cell::Text;
            }
            b.length = &slot.length;
            b.is_null = &slot.isNull;
            b.error = &slot.error;
        }
        // Names, types and sizes have been copied into columns_, so the metadata is no longer
        // needed. It is null for a statement without a result, which gives a cursor without
        // columns.
        if (meta) mariadb().free_result(meta);
        if (n && mariadb().stmt_bind_result(st_->s, binds_.data())) st_->fail();
    }

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    // Moves to the next row and makes every value whole before returning. A text of 1000 bytes in
    // the first buffer of 256 is reported as truncated with length 1000; the buffer grows to 1000,
    // that column alone is fetched again, and later values of up to 1000 bytes fit at once.
    bool next() override {
        if (columns_.empty()) return false;
        int rc = mariadb().stmt_fetch(st_->s);
        if (rc == MYSQL_NO_DATA) return false;
        if (rc == 1) st_->fail();
        if (rc == MYSQL_DATA_TRUNCATED) {
            for (size_t i = 0; i < slots_.size(); ++i) {
                Slot& slot = slots_[i];
                // Numeric slots have no byte buffer and are passed over; only text and byte
                // columns can be enlarged.
                if (!slot.error || slot.bytes.empty()) continue;
                // A longer value: fetch it again whole into a buffer of its size.
                slot.bytes.resize(slot.length);
                MYSQL_BIND b = binds_[i];
                b.buffer = slot.bytes.data();
                b.buffer_length = slot.length;
                if (mariadb().stmt_fetch_column(st_->s, &b, unsigned(i), 0)) st_->fail();
                binds_[i].buffer = slot.bytes.data();
                binds_[i].buffer_length = slot.length;
                rebind_ = true;
            }
        }
        // The library works on its own copy of the binds, so the new addresses count only after
        // binding again. Without this the next fetch would write into the buffer that resize
        // released.
        if (rebind_) {
            // The grown buffers serve the following rows too.
            if (mariadb().stmt_bind_result(st_->s, binds_.data())) st_->fail();
            rebind_ = false;
        }
        return true;
    }

    // A NULL gives a default Cell, while an empty text gives its kind with no data. Text and bytes
    // are returned as a view into the slot, good only until the next call of next(), which
    // overwrites or moves the buffer.
    Cell cell(size_t column) override {
        const Slot& slot = slots_[column];
        Cell c;
        if (slot.isNull) return c;
        c.kind = slot.kind;
        switch (slot.kind) {
            case Cell::Integer: c.integer = slot.integer; break;
            case Cell::Real: c.real = slot.real; break;
            // A buffer keeps the size of the longest value so far, so the value's own length sets
            // the end of the view.
            default: c.data = std::string_view(slot.bytes.data(), std::min<size_t>(slot.length, slot.bytes.size()));
        }
        return c;
    }

private:
    // The place one column's value is fetched into. The kind, fixed when the cursor is built, says
    // which of integer, real and bytes is in use; length, isNull and error are written by the
    // library on each fetch.
    struct Slot {
        Cell::Kind kind = Cell::Text;
        long long integer = 0;
        double real = 0;
        std::string bytes;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };
    std::unique_ptr<Statement> st_;
    std::vector<ColumnInfo> columns_;
    std::vector<Slot> slots_;
    std::vector<MYSQL_BIND> binds_;
    bool rebind_ = false;
};

class MariaConnection final : public Connection {
public:
    explicit MariaConnection(const ConnectionDefinition& def) : settings_(settingsOf(def)), m_(open(settings_)) {}
    ~MariaConnection() override { mariadb().close(m_); }

    PlaceholderStyle placeholders() const noexcept override { return PlaceholderStyle::Question; }

    void execute(const DriverStatement& statement) override {
        std::vector<MYSQL_BIND> binds;
        std::vector<unsigned long> lengths;
        auto st = prepared(m_, statement, binds, lengths);
        // Metadata exists only when the statement produced a result. Its rows are discarded, since
        // unread rows would block the next command on this connection.
        if (MYSQL_RES* meta = mariadb().stmt_result_metadata(st->s)) {
            mariadb().free_result(meta);
            mariadb().stmt_free_result(st->s);
        }
    }

    std::unique_ptr<Cursor> query(const DriverStatement& statement) override {
        // These may end with this call: the parameters have been sent once prepared() returns, and
        // the cursor has binds of its own for the result.
        std::vector<MYSQL_BIND> binds;
        std::vector<unsigned long> lengths;
        auto st = prepared(m_, statement, binds, lengths);
        MYSQL_RES* meta = mariadb().stmt_result_metadata(st->s);
        return std::make_unique<MariaCursor>(std::move(st), meta);
    }

    // The connection is busy with the running statement and cannot carry the command, so a second
    // one is opened for it. The thread id comes from the local handle without asking the server.
    // KILL QUERY ends the statement but leaves the connection open, and the interrupted call then
    // fails with the server's error.
    void interrupt() noexcept override {
        try {
            MYSQL* killer = open(settings_);
            std::string sql = "KILL QUERY " + std::to_string(mariadb().thread_id(m_));
            mariadb().query(killer, sql.c_str());
            mariadb().close(killer);
        } catch (...) {
            // Nothing more to try: the statement runs to its end.
        }
    }

    // Unasked input also rules the connection out, because it would be read as the answer to the
    // next command.
    bool usable() noexcept override { return idleSocketState(int(mariadb().get_socket(m_))) == IdleSocket::Quiet; }

    // Clears the session on the server without logging in again: an open transaction is rolled
    // back, and temporary tables, user variables and session settings are dropped, so the next use
    // does not inherit them.
    void reset() override {
        if (mariadb().reset_connection(m_)) throw DatabaseError(mariadb().error(m_));
    }

private:
    // Must stay declared before m_: members are initialized in this order, and m_ is opened from
    // these settings.
    Settings settings_;
    MYSQL* m_;
};

}  // namespace

std::unique_ptr<Driver> makeMariaDbDriver() { return std::make_unique<DriverOf<MariaConnection>>(); }

}  // namespace kw::functions::database
