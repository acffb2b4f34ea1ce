// The database function module: DBConn, DBExec, DBQuery, DBQueryToJSON,
// DBQueryToJSOND, DBQueryToTxt and DBQueryToExcel over named connection
// definitions and pooled connections.
//
// Settings read at start, section [Database] of SrvConfig.ini:
//   PoolSize=16          connections each definition's pool may open
//   PoolIdleSeconds=300  an idle pooled connection is closed after this long
//   PoolWaitSeconds=30   how long a call waits for a free pooled connection
#pragma once

#include <memory>

#include "kw/functions/support/function_module.hpp"

namespace kw::functions {

std::unique_ptr<FunctionModule> makeDatabaseModule();

}  // namespace kw::functions
