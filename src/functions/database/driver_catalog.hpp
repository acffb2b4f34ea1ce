// Which driver a definition's DriverID selects. IDs compare ignoring ASCII case
// and spaces ("MS SQL" is "mssql"):
//   SQLite                                   libsqlite3
//   PostgreSQL                               libpq
//   MySQL, MariaDB                           MariaDB Connector/C
//   MSAcc, MSSQL, MSSQL2000, Oracle, DB2, Informix, Teradata, SQL Anywhere,
//   Advantage, Firebird, InterBase, ODBC     unixODBC
//   MongoDB, DataSnap, dbExpress             no SQL driver: "not available"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "functions/database/driver.hpp"

namespace kw::functions::database {

class DriverCatalog {
public:
    DriverCatalog();
    ~DriverCatalog();
    // The driver for the definition's DriverID. Throws DatabaseError
    // "Driver <ID> is not available on this server" for a known engine without a
    // driver here, "Unknown DriverID <ID>" for an unknown one, and
    // "The connection definition has no DriverID" without one.
    Driver& driverFor(const ConnectionDefinition& definition) const;

    // The ID folded for comparison: ASCII lower case, spaces removed.
    static std::u16string foldedId(std::u16string_view id);

private:
    std::unique_ptr<Driver> sqlite_, postgres_, mariadb_, odbc_;
};

}  // namespace kw::functions::database
