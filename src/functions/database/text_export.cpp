// DBQueryToTxt: each row's column texts joined by "| " and ended by a carriage
// return, UTF-8 without a byte-order mark, written row by row into the cache folder.
#include "functions/database/cell_values.hpp"
#include "functions/database/export_files.hpp"
#include "functions/database/function_handlers.hpp"
#include "functions/database/result_rows.hpp"
#include "functions/database/statement_run.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using kw::values::Value;

void FnDBQueryToTxtExecute(Call& call) {
    std::u16string result;
    runQuery(call, MemoRule::Off, [&result](Cursor& cursor) {
        if (!cursor.next()) {
            result = kNoData;
            return;
        }
        const auto& columns = cursor.columns();
        BufferedFile file(exportTarget(".txt"));
        std::vector<Value> values;
        std::u16string line;
        do {
            readRow(cursor, values);
            line.clear();
            for (size_t i = 0; i < values.size(); ++i) {
                if (i) line += u"| ";
                if (!values[i].isNull()) appendColumnText(line, values[i], columns[i].type);
            }
            line += u'\r';
            file.append(kw::values::utf16ToUtf8(line));
        } while (cursor.next());
        result = exportLink(file.commitUnderFreeName());
    });
    call.setText(std::move(result));
}

}  // namespace kw::functions::database
