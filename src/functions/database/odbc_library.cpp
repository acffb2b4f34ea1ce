/*
 * Fills the OdbcFunctions table with unixODBC's entry points and hands out the one shared library
 * object that owns it, which odbc() in the header asks for the table on each call.
 */
#include "functions/database/odbc_library.hpp"

namespace kw::functions::database {
namespace {

// Each quoted name must be the function its member was typed after; the compiler cannot compare
// the two.
void loadOdbc(OdbcFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.AllocHandle, "SQLAllocHandle");
    bind(f.FreeHandle, "SQLFreeHandle");
    bind(f.SetEnvAttr, "SQLSetEnvAttr");
    bind(f.DriverConnectW, "SQLDriverConnectW");
    bind(f.Disconnect, "SQLDisconnect");
    bind(f.GetConnectAttr, "SQLGetConnectAttr");
    bind(f.EndTran, "SQLEndTran");
    bind(f.PrepareW, "SQLPrepareW");
    bind(f.BindParameter, "SQLBindParameter");
    bind(f.Execute, "SQLExecute");
    bind(f.NumResultCols, "SQLNumResultCols");
    bind(f.DescribeColW, "SQLDescribeColW");
    bind(f.ColAttributeW, "SQLColAttributeW");
    bind(f.Fetch, "SQLFetch");
    bind(f.GetData, "SQLGetData");
    bind(f.CloseCursor, "SQLCloseCursor");
    bind(f.Cancel, "SQLCancel");
    bind(f.GetDiagRecW, "SQLGetDiagRecW");
}

}  // namespace

kw::server::OnDemandLibrary<OdbcFunctions>& odbcLibrary() {
    static kw::server::OnDemandLibrary<OdbcFunctions> library("libodbc", "libodbc.so.2", loadOdbc);
    return library;
}

}  // namespace kw::functions::database
