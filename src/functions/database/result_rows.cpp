/*
 * Turns an open cursor into a dataset held in memory. ResultFields first settles which columns
 * become fields, then each row is read by column into a reused vector and copied out by field. The
 * two numberings differ once a column name repeats, so values are indexed through fields.column
 * and not by field number.
 */
#include "functions/database/result_rows.hpp"

#include "functions/database/cell_values.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

ResultFields::ResultFields(const Cursor& cursor) {
    const auto& columns = cursor.columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& c = columns[i];
        bool taken = false;
        // Field names compare ignoring ASCII case, as the dataset's do.
        for (const auto& d : defs)
            if (asciiLower(d.name) == asciiLower(c.name)) taken = true;
        // For columns Id, Name, ID the third is dropped: defs holds Id and Name, and column holds
        // 0 and 1.
        if (taken) continue;
        TKwDataRow::FieldDef def;
        def.name = c.name;
        def.hash = 0;
        def.type = c.type;
        def.size = c.size;
        def.required = c.required;
        defs.push_back(std::move(def));
        column.push_back(i);
    }
}

void readRow(Cursor& cursor, std::vector<Value>& values) {
    const auto& columns = cursor.columns();
    values.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) values[i] = cellValue(cursor.cell(i), columns[i].type);
}

TKwDataRow::Row datasetRow(const ResultFields& fields, const std::vector<Value>& values) {
    TKwDataRow::Row row;
    size_t used = 0;
    // Finds the end of the last non-null cell. Values 1, null, 3, null give used = 3, so the inner
    // null is stored and the trailing one is not.
    for (size_t f = 0; f < fields.column.size(); ++f)
        if (!values[fields.column[f]].isNull()) used = f + 1;
    row.present = used > 0;
    row.cells.reserve(used);
    for (size_t f = 0; f < used; ++f) row.cells.push_back(values[fields.column[f]]);
    return row;
}

Value queryToDataSet(Cursor& cursor) {
    Value result = Value::NewDataSet();
    TKwDataSet* data = result.mutDataSet();
    ResultFields fields(cursor);
    for (const auto& def : fields.defs) data->SetField(def.name, def.type, def.size, def.required);
    std::vector<Value> values;
    while (cursor.next()) {
        readRow(cursor, values);
        data->AppendRow(datasetRow(fields, values));
        kw::values::checkMemory();  // the rows are charged to the run as they come
    }
    return result;
}

}  // namespace kw::functions::database
