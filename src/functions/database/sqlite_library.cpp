/*
 * Fills the table of SQLite functions that the rest of the driver reaches through sqlite(),
 * looking each one up by name in a shared library. The accessor owns the single library object and
 * gives it the loader, which pairs every table member with its symbol.
 */
#include "functions/database/sqlite_library.hpp"

namespace kw::functions::database {
namespace {

// The member's type comes from sqlite3.h, but the compiler cannot check the string against it, so
// each pair must name the same function. A member added to the table needs its own line here.
void loadSqlite(SqliteFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.open_v2, "sqlite3_open_v2");
    bind(f.close, "sqlite3_close");
    bind(f.close_v2, "sqlite3_close_v2");
    bind(f.errmsg, "sqlite3_errmsg");
    bind(f.extended_result_codes, "sqlite3_extended_result_codes");
    bind(f.busy_timeout, "sqlite3_busy_timeout");
    bind(f.exec, "sqlite3_exec");
    bind(f.free, "sqlite3_free");
    bind(f.get_autocommit, "sqlite3_get_autocommit");
    bind(f.interrupt, "sqlite3_interrupt");
    bind(f.prepare_v2, "sqlite3_prepare_v2");
    bind(f.step, "sqlite3_step");
    bind(f.reset, "sqlite3_reset");
    bind(f.finalize, "sqlite3_finalize");
    bind(f.clear_bindings, "sqlite3_clear_bindings");
    bind(f.bind_parameter_count, "sqlite3_bind_parameter_count");
    bind(f.bind_text, "sqlite3_bind_text");
    bind(f.column_count, "sqlite3_column_count");
    bind(f.column_type, "sqlite3_column_type");
    bind(f.column_name, "sqlite3_column_name");
    bind(f.column_decltype, "sqlite3_column_decltype");
    // SQLite exports this and the next two names only when built with
    // SQLITE_ENABLE_COLUMN_METADATA.
    bind(f.column_database_name, "sqlite3_column_database_name");
    bind(f.column_table_name, "sqlite3_column_table_name");
    bind(f.column_origin_name, "sqlite3_column_origin_name");
    bind(f.column_text, "sqlite3_column_text");
    bind(f.column_blob, "sqlite3_column_blob");
    bind(f.column_bytes, "sqlite3_column_bytes");
    bind(f.column_double, "sqlite3_column_double");
    bind(f.column_int64, "sqlite3_column_int64");
    bind(f.table_column_metadata, "sqlite3_table_column_metadata");
}

}  // namespace

kw::server::OnDemandLibrary<SqliteFunctions>& sqliteLibrary() {
    // Built once, on the first call, even when several threads arrive together.
    static kw::server::OnDemandLibrary<SqliteFunctions> library("libsqlite3", "libsqlite3.so.0", loadSqlite);
    return library;
}

}  // namespace kw::functions::database
