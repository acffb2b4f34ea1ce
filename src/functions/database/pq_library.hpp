// libpq, opened on first use (kw/host/on_demand_library.hpp): the functions the
// PostgreSQL driver calls, as one table. The members are libpq's functions
// without their "PQ" prefix.
#pragma once

#include <libpq-fe.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::database {

struct PqFunctions {
    decltype(&::PQcancel) cancel;
    decltype(&::PQclear) clear;
    decltype(&::PQconnectdbParams) connectdbParams;
    decltype(&::PQconsumeInput) consumeInput;
    decltype(&::PQdescribePrepared) describePrepared;
    decltype(&::PQerrorMessage) errorMessage;
    decltype(&::PQexec) exec;
    decltype(&::PQexecParams) execParams;
    decltype(&::PQfinish) finish;
    decltype(&::PQfmod) fmod;
    decltype(&::PQfname) fname;
    decltype(&::PQfreeCancel) freeCancel;
    decltype(&::PQftable) ftable;
    decltype(&::PQftablecol) ftablecol;
    decltype(&::PQftype) ftype;
    decltype(&::PQgetCancel) getCancel;
    decltype(&::PQgetResult) getResult;
    decltype(&::PQgetisnull) getisnull;
    decltype(&::PQgetlength) getlength;
    decltype(&::PQgetvalue) getvalue;
    decltype(&::PQnfields) nfields;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQprepare) prepare;
    decltype(&::PQresultErrorMessage) resultErrorMessage;
    decltype(&::PQresultStatus) resultStatus;
    decltype(&::PQsendQuery) sendQuery;
    decltype(&::PQsendQueryParams) sendQueryParams;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&::PQsetSingleRowMode) setSingleRowMode;
    decltype(&::PQsocket) socket;
    decltype(&::PQstatus) status;
    decltype(&::PQtransactionStatus) transactionStatus;
};

// libpq.so.5 (the Debian package libpq5).
kw::server::OnDemandLibrary<PqFunctions>& pqLibrary();

// The table. Throws kw::server::LibraryUnavailable while libpq cannot be loaded.
inline const PqFunctions& pq() { return pqLibrary().functions(); }

}  // namespace kw::functions::database
