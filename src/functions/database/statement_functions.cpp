// DBConn, DBExec and DBQuery.
#include "functions/database/database_state.hpp"
#include "functions/database/function_handlers.hpp"
#include "functions/database/result_rows.hpp"
#include "functions/database/statement_run.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

void FnDBConnExecute(Call& call) {
    auto& state = call.state<DatabaseState>();
    std::u16string name = kw::values::asciiUpper(call.text(0));
    // Checked before parsing, so that a repeated DBConn costs no parse; the add
    // itself decides a race between two callers.
    if (state.registry.find(name)) {
        call.setBoolean(false);
        return;
    }
    auto definition = ConnectionDefinition::parse(std::move(name), call.text(1), kw::server::serverState()->root);
    call.setBoolean(state.registry.addIfAbsent(std::move(definition)));
}

void FnDBExecExecute(Call& call) {
    runExecute(call, MemoRule::On);
    call.setBoolean(true);
}

void FnDBQueryExecute(Call& call) {
    kw::values::Value result;
    runQuery(call, MemoRule::On, [&result](Cursor& cursor) { result = queryToDataSet(cursor); });
    call.set(std::move(result));
}

}  // namespace kw::functions::database
