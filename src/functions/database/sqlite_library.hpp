// libsqlite3, opened on first use (kw/host/on_demand_library.hpp): the functions
// the SQLite driver calls, as one table. The members are SQLite's functions
// without their "sqlite3_" prefix.
#pragma once

#include <sqlite3.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::database {

struct SqliteFunctions {
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_close) close;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_errmsg) errmsg;
    decltype(&::sqlite3_extended_result_codes) extended_result_codes;
    decltype(&::sqlite3_busy_timeout) busy_timeout;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_free) free;
    decltype(&::sqlite3_get_autocommit) get_autocommit;
    decltype(&::sqlite3_interrupt) interrupt;
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_bind_parameter_count) bind_parameter_count;
    decltype(&::sqlite3_bind_text) bind_text;
    decltype(&::sqlite3_column_count) column_count;
    decltype(&::sqlite3_column_type) column_type;
    decltype(&::sqlite3_column_name) column_name;
    decltype(&::sqlite3_column_decltype) column_decltype;
    decltype(&::sqlite3_column_database_name) column_database_name;
    decltype(&::sqlite3_column_table_name) column_table_name;
    decltype(&::sqlite3_column_origin_name) column_origin_name;
    decltype(&::sqlite3_column_text) column_text;
    decltype(&::sqlite3_column_blob) column_blob;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_column_double) column_double;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_table_column_metadata) table_column_metadata;
};

// libsqlite3.so.0 (the Debian package libsqlite3-0).
kw::server::OnDemandLibrary<SqliteFunctions>& sqliteLibrary();

// The table. Throws kw::server::LibraryUnavailable while libsqlite3 cannot be loaded.
inline const SqliteFunctions& sqlite() { return sqliteLibrary().functions(); }

}  // namespace kw::functions::database
