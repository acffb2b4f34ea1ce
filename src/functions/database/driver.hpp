// The small interface every database driver offers the statement run: connect,
// run a statement with bound text parameters, read the result's columns and rows
// one at a time, interrupt from another thread, and the checks and reset of a
// pooled connection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "functions/database/connection_definition.hpp"
#include "kw/values/field_types.hpp"

namespace kw::functions::database {

// A failure the driver reports; the message is the driver's text (UTF-8).
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a driver writes the placeholder of marker :pN in the SQL it is given.
enum class PlaceholderStyle : uint8_t {
    NumberedQuestion,  // ?N  (SQLite)
    Dollar,            // $N  (PostgreSQL)
    Question,          // ?   in order of appearance (MariaDB, ODBC)
};

// One bound parameter: the argument's text; longText for the memo rule.
struct BoundText {
    std::string utf8;
    bool longText = false;
};

// The statement as the driver receives it: SQL with the driver's placeholders and
// the parameters in placeholder order (Dollar and NumberedQuestion: value i is
// marker p(i+1); Question: one value per placeholder, in order).
struct DriverStatement {
    std::string sql;
    std::vector<BoundText> parameters;
};

struct ColumnInfo {
    std::u16string name;
    kw::values::TKwFieldTypes type = kw::values::ft_Unknown;
    int32_t size = 0;
    bool required = false;
};

// A cell as the driver hands it over, valid until the cursor moves.
struct Cell {
    enum Kind : uint8_t { Null, Integer, Real, Text, Bytes };
    Kind kind = Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view data;  // Text (UTF-8) and Bytes
};

// An open result, read forward once.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual const std::vector<ColumnInfo>& columns() const = 0;
    // Moves to the next row (the first on the first call); false after the last.
    virtual bool next() = 0;
    virtual Cell cell(size_t column) = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual PlaceholderStyle placeholders() const noexcept = 0;
    // Runs a statement that returns no rows (a result, if any, is discarded).
    virtual void execute(const DriverStatement& statement) = 0;
    // Runs a query; the cursor must be dropped before the connection is used again.
    virtual std::unique_ptr<Cursor> query(const DriverStatement& statement) = 0;
    // Asks a running statement to stop. Any thread; does nothing when idle.
    virtual void interrupt() noexcept = 0;
    // Whether an idle connection can still be used (checked on checkout).
    virtual bool usable() noexcept = 0;
    // Leaves no session state behind for the next user (on return to the pool):
    // an open transaction is rolled back. Throws when the connection is broken.
    virtual void reset() = 0;
};

// Opens connections for one kind of server.
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::unique_ptr<Connection> connect(const ConnectionDefinition& definition) = 0;
    // Whether a definition without Pooled= keeps its connections in a pool.
    virtual bool pooledByDefault() const noexcept = 0;
};

// The driver of a connection class that opens itself from a definition.
template <class ConnectionType, bool Pooled = true>
class DriverOf final : public Driver {
public:
    std::unique_ptr<Connection> connect(const ConnectionDefinition& definition) override {
        return std::make_unique<ConnectionType>(definition);
    }
    bool pooledByDefault() const noexcept override { return Pooled; }
};

}  // namespace kw::functions::database
