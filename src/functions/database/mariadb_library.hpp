// libmariadb, opened on first use (kw/host/on_demand_library.hpp): the functions
// the MySQL/MariaDB driver calls, as one table. The members are Connector/C's
// functions without their "mysql_" or "mariadb_" prefix.
#pragma once

#include <mysql.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::database {

struct MariadbFunctions {
    decltype(&::mysql_init) init;
    decltype(&::mysql_optionsv) optionsv;
    decltype(&::mysql_real_connect) real_connect;
    decltype(&::mysql_close) close;
    decltype(&::mysql_error) error;
    decltype(&::mysql_query) query;
    decltype(&::mysql_thread_id) thread_id;
    decltype(&::mysql_get_socket) get_socket;
    decltype(&::mysql_reset_connection) reset_connection;
    decltype(&::mysql_num_fields) num_fields;
    decltype(&::mysql_fetch_fields) fetch_fields;
    decltype(&::mysql_free_result) free_result;
    decltype(&::mysql_stmt_init) stmt_init;
    decltype(&::mysql_stmt_close) stmt_close;
    decltype(&::mysql_stmt_error) stmt_error;
    decltype(&::mysql_stmt_prepare) stmt_prepare;
    decltype(&::mysql_stmt_param_count) stmt_param_count;
    decltype(&::mysql_stmt_bind_param) stmt_bind_param;
    decltype(&::mysql_stmt_execute) stmt_execute;
    decltype(&::mysql_stmt_result_metadata) stmt_result_metadata;
    decltype(&::mysql_stmt_bind_result) stmt_bind_result;
    decltype(&::mysql_stmt_fetch) stmt_fetch;
    decltype(&::mysql_stmt_fetch_column) stmt_fetch_column;
    decltype(&::mysql_stmt_free_result) stmt_free_result;
    decltype(&::mariadb_get_charset_by_nr) get_charset_by_nr;
};

// libmariadb.so.3 (the Debian package libmariadb3).
kw::server::OnDemandLibrary<MariadbFunctions>& mariadbLibrary();

// The table. Throws kw::server::LibraryUnavailable while libmariadb cannot be loaded.
inline const MariadbFunctions& mariadb() { return mariadbLibrary().functions(); }

}  // namespace kw::functions::database
