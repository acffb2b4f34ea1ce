// The handlers of the database module's functions (FnDBConnExecute, ...).
#pragma once

#include "kw/functions/support/conventions.hpp"

namespace kw::functions::database {

void FnDBConnExecute(Call& call);
void FnDBExecExecute(Call& call);
void FnDBQueryExecute(Call& call);
void FnDBQueryToJSONExecute(Call& call);
void FnDBQueryToJSONDExecute(Call& call);
void FnDBQueryToTxtExecute(Call& call);
void FnDBQueryToExcelExecute(Call& call);

}  // namespace kw::functions::database
