/*
 * Fills a table of libpq function pointers by symbol name and keeps the one library object that
 * holds it. loadPq is handed to that object as a callback rather than called here, so getting the
 * object from pqLibrary runs none of the bindings in this code. Each symbol is given as a string
 * that the compiler cannot compare with the member beside it, so a new function needs both its
 * member in the table and a matching line in loadPq.
 */
#include "functions/database/pq_library.hpp"

namespace kw::functions::database {
namespace {

void loadPq(PqFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.cancel, "PQcancel");
    bind(f.clear, "PQclear");
    bind(f.connectdbParams, "PQconnectdbParams");
    bind(f.consumeInput, "PQconsumeInput");
    bind(f.describePrepared, "PQdescribePrepared");
    bind(f.errorMessage, "PQerrorMessage");
    bind(f.exec, "PQexec");
    bind(f.execParams, "PQexecParams");
    bind(f.finish, "PQfinish");
    bind(f.fmod, "PQfmod");
    bind(f.fname, "PQfname");
    bind(f.freeCancel, "PQfreeCancel");
    bind(f.ftable, "PQftable");
    bind(f.ftablecol, "PQftablecol");
    bind(f.ftype, "PQftype");
    bind(f.getCancel, "PQgetCancel");
    bind(f.getResult, "PQgetResult");
    bind(f.getisnull, "PQgetisnull");
    bind(f.getlength, "PQgetlength");
    bind(f.getvalue, "PQgetvalue");
    bind(f.nfields, "PQnfields");
    bind(f.ntuples, "PQntuples");
    bind(f.prepare, "PQprepare");
    bind(f.resultErrorMessage, "PQresultErrorMessage");
    bind(f.resultStatus, "PQresultStatus");
    bind(f.sendQuery, "PQsendQuery");
    bind(f.sendQueryParams, "PQsendQueryParams");
    bind(f.setNoticeProcessor, "PQsetNoticeProcessor");
    bind(f.setSingleRowMode, "PQsetSingleRowMode");
    bind(f.socket, "PQsocket");
    bind(f.status, "PQstatus");
    bind(f.transactionStatus, "PQtransactionStatus");
}

}  // namespace

kw::server::OnDemandLibrary<PqFunctions>& pqLibrary() {
    // A function-local static is built on the first call, and C++ makes concurrent first callers
    // wait for that one construction.
    static kw::server::OnDemandLibrary<PqFunctions> library("libpq", "libpq.so.5", loadPq);
    return library;
}

}  // namespace kw::functions::database
