// Reading an open result row by row as values: the field list of a dataset
// (QueryToDataSet) and each row's values by column.
#pragma once

#include <vector>

#include "functions/database/driver.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/value.hpp"

namespace kw::functions::database {

// The fields of the result as a dataset declares them: one per column name
// (ignoring ASCII case), in column order, with the first column of that name behind it.
struct ResultFields {
    explicit ResultFields(const Cursor& cursor);
    std::vector<kw::values::TKwDataRow::FieldDef> defs;
    std::vector<size_t> column;  // column index of each field
};

// The values of the current row, one per column (null for NULL).
void readRow(Cursor& cursor, std::vector<kw::values::Value>& values);

// The dataset row of the current row: the cells of the fields up to the last
// non-null one; absent when every cell is NULL.
kw::values::TKwDataRow::Row datasetRow(const ResultFields& fields, const std::vector<kw::values::Value>& values);

// QueryToDataSet: every row of the result into a new dataset.
kw::values::Value queryToDataSet(Cursor& cursor);

}  // namespace kw::functions::database
