/*
 * Fills the MariadbFunctions table with Connector/C's entry points and hands out the one shared
 * library object that owns it, which mariadb() in the header asks for the table on each call.
 */
#include "functions/database/mariadb_library.hpp"

namespace kw::functions::database {
namespace {

// The compiler takes a member's type from the header but cannot check the quoted name against it,
// so both must denote the same function. A new function needs a member there and a line here.
void loadMariadb(MariadbFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.init, "mysql_init");
    bind(f.optionsv, "mysql_optionsv");
    bind(f.real_connect, "mysql_real_connect");
    bind(f.close, "mysql_close");
    bind(f.error, "mysql_error");
    bind(f.query, "mysql_query");
    bind(f.thread_id, "mysql_thread_id");
    bind(f.get_socket, "mysql_get_socket");
    bind(f.reset_connection, "mysql_reset_connection");
    bind(f.num_fields, "mysql_num_fields");
    bind(f.fetch_fields, "mysql_fetch_fields");
    bind(f.free_result, "mysql_free_result");
    bind(f.stmt_init, "mysql_stmt_init");
    bind(f.stmt_close, "mysql_stmt_close");
    bind(f.stmt_error, "mysql_stmt_error");
    bind(f.stmt_prepare, "mysql_stmt_prepare");
    bind(f.stmt_param_count, "mysql_stmt_param_count");
    bind(f.stmt_bind_param, "mysql_stmt_bind_param");
    bind(f.stmt_execute, "mysql_stmt_execute");
    bind(f.stmt_result_metadata, "mysql_stmt_result_metadata");
    bind(f.stmt_bind_result, "mysql_stmt_bind_result");
    bind(f.stmt_fetch, "mysql_stmt_fetch");
    bind(f.stmt_fetch_column, "mysql_stmt_fetch_column");
    bind(f.stmt_free_result, "mysql_stmt_free_result");
    bind(f.get_charset_by_nr, "mariadb_get_charset_by_nr");
}

}  // namespace

kw::server::OnDemandLibrary<MariadbFunctions>& mariadbLibrary() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static kw::server::OnDemandLibrary<MariadbFunctions> library("libmariadb", "libmariadb.so.3", loadMariadb);
    return library;
}

}  // namespace kw::functions::database
