// libodbc, opened on first use (kw/host/on_demand_library.hpp): the functions
// the ODBC driver calls, as one table. The members are the ODBC functions
// without their "SQL" prefix.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::database {

struct OdbcFunctions {
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLDriverConnectW) DriverConnectW;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLGetConnectAttr) GetConnectAttr;
    decltype(&::SQLEndTran) EndTran;
    decltype(&::SQLPrepareW) PrepareW;
    decltype(&::SQLBindParameter) BindParameter;
    decltype(&::SQLExecute) Execute;
    decltype(&::SQLNumResultCols) NumResultCols;
    decltype(&::SQLDescribeColW) DescribeColW;
    decltype(&::SQLColAttributeW) ColAttributeW;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLGetData) GetData;
    decltype(&::SQLCloseCursor) CloseCursor;
    decltype(&::SQLCancel) Cancel;
    decltype(&::SQLGetDiagRecW) GetDiagRecW;
};

// libodbc.so.2 (the Debian package libodbc2).
kw::server::OnDemandLibrary<OdbcFunctions>& odbcLibrary();

// The table. Throws kw::server::LibraryUnavailable while libodbc cannot be loaded.
inline const OdbcFunctions& odbc() { return odbcLibrary().functions(); }

}  // namespace kw::functions::database
