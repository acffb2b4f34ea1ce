// The drivers of this build, one per client library.
#pragma once

#include <memory>

#include "functions/database/driver.hpp"

namespace kw::functions::database {

// libsqlite3. Reads Database (the file; "\" read as "/"; created when missing) and
// BusyTimeout (milliseconds a statement waits for another writer's lock; 5000).
std::unique_ptr<Driver> makeSqliteDriver();
// libpq. Reads Server, Port, Database, User_Name, Password, CharacterSet
// (client_encoding; UTF8 by default) and ConnectTimeout (seconds; 10).
std::unique_ptr<Driver> makePostgresDriver();
// MariaDB Connector/C, for MySQL and MariaDB servers. Reads Server, Port,
// Database, User_Name, Password, CharacterSet (utf8mb4 by default) and
// ConnectTimeout (seconds; 10).
std::unique_ptr<Driver> makeMariaDbDriver();
// unixODBC, for the engines reached through ODBC drivers. Reads ODBCDriver (the
// ODBC driver's name; else the engine's usual one) or DSN, Server, Port, Database,
// User_Name and Password. Not pooled unless the definition says Pooled=True.
std::unique_ptr<Driver> makeOdbcDriver();

}  // namespace kw::functions::database
