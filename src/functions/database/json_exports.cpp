// DBQueryToJSON and DBQueryToJSOND (DataSetToJson). Both write their text straight
// from the open result, one row at a time, without a dataset copy.
#include <string>

#include "functions/database/cell_values.hpp"
#include "functions/database/function_handlers.hpp"
#include "functions/database/result_rows.hpp"
#include "functions/database/statement_run.hpp"
#include "kw/values/array.hpp"
#include "kw/values/base64.hpp"
#include "kw/values/json.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using namespace kw::values;

namespace {

// ASCII text gathered in pieces of about 1 MiB, so that it never sits in a buffer
// that doubled past its size, and turned into the result text piece by piece,
// each piece freed as soon as it is copied. Each new piece is refused when the
// pieces and the text they become would pass the run's memory budget.
class AsciiPieces {
public:
    void append(std::string_view s) {
        if (pieces_.empty() || pieces_.back().size() >= kPiece) {
            checkMemory(size_ + kPiece + s.size() + textBytes(size_ + kPiece + s.size()));
            pieces_.emplace_back();
            pieces_.back().reserve(kPiece + s.size());
        }
        pieces_.back() += s;
        size_ += s.size();
    }
    void append(char c) { append(std::string_view(&c, 1)); }
    bool empty() const noexcept { return size_ == 0; }
    std::u16string take() {
        std::u16string out;
        out.reserve(size_);
        for (std::string& p : pieces_) {
            out.append(p.begin(), p.end());
            std::string().swap(p);
        }
        pieces_.clear();
        size_ = 0;
        return out;
    }

private:
    static constexpr size_t kPiece = 1 << 20;
    std::vector<std::string> pieces_;
    size_t size_ = 0;
};

// The dataset JSON form: the field list, then each row as the array of its cells
// (a row of NULLs as null, trailing NULLs left out), as the value model writes a
// dataset.
std::u16string datasetJson(Cursor& cursor) {
    ResultFields fields(cursor);
    TKwDataSet head;
    for (const auto& def : fields.defs) head.SetField(def.name, def.type, def.size, def.required);
    std::string headText;
    writeJSON(head, headText);
    headText.resize(headText.size() - 2);  // reopen the empty row list: drop "]}"
    AsciiPieces out;
    out.append(headText);
    std::vector<Value> values;
    std::string row;  // each row is written apart, then appended: the writer sizes its buffer per call
    bool first = true;
    while (cursor.next()) {
        readRow(cursor, values);
        TKwDataRow::Row rowCells = datasetRow(fields, values);
        if (!first) out.append(',');
        first = false;
        if (!rowCells.present) {
            out.append("null");
            continue;
        }
        TKwArray cells;
        for (Value& v : rowCells.cells) cells.Add(std::move(v));
        row.clear();
        writeJSON(cells, row);
        out.append(row);
    }
    out.append("]}");
    return out.take();
}

constexpr char16_t kZeroTimestamp[] = u"1899-12-30 00:00:00";

void appendQuoted(std::string& out, std::u16string_view text) { writeJSONString(text, out); }

// Base64 in lines of 76 characters joined by CR LF (written escaped as \r\n).
std::u16string blobText(const Value& v) {
    const Bytes* bytes = v.bytesPtr();
    std::string encoded = base64Encode(bytes ? std::string_view(*bytes) : std::string_view(utf16ToUtf8(v.GetText())));
    std::u16string out;
    for (size_t i = 0; i < encoded.size(); i += 76) {
        if (i) out += u"\r\n";
        out += utf8ToUtf16(std::string_view(encoded).substr(i, 76));
    }
    return out;
}

// One value of DataSetToJson by the column's type. Names and texts are escaped
// fully, so the whole text always parses as JSON.
void appendRowValue(std::string& out, const Value& v, TKwFieldTypes type) {
    switch (type) {
        case ft_TimeStamp:
            if (v.isNull()) appendQuoted(out, kZeroTimestamp);
            else appendQuoted(out, columnText(v, ft_DateTime));
            return;
        case ft_Boolean:
            if (v.isNull()) out += "null";
            else out += v.GetBoolean() ? "true" : "false";
            return;
        case ft_Blob: appendQuoted(out, v.isNull() ? std::u16string() : blobText(v)); return;
        case ft_Integer:
        case ft_AutoInc:
            if (v.isNull()) {
                out += "null";
                return;
            }
            if (v.kind() == kw_Integer || v.kind() == kw_LargeInt) {
                out += std::to_string(v.GetLargeInt());
                return;
            }
            break;  // a value of another kind (SQLite stores any): quoted below
        default: break;
    }
    appendQuoted(out, v.isNull() ? std::u16string() : columnText(v, type));
}

// DataSetToJson: a plain array of row objects; empty text for no rows.
std::u16string rowObjectsJson(Cursor& cursor) {
    const auto& columns = cursor.columns();
    std::vector<std::string> keys;
    for (const auto& c : columns) {
        std::string key;
        appendQuoted(key, c.name);
        key += ':';
        keys.push_back(std::move(key));
    }
    AsciiPieces out;
    std::string row;  // each row is written apart, then appended: the writer sizes its buffer per call
    std::vector<Value> values;
    while (cursor.next()) {
        readRow(cursor, values);
        row.assign(1, out.empty() ? '[' : ',');
        row += '{';
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) row += ',';
            row += keys[i];
            appendRowValue(row, values[i], columns[i].type);
        }
        row += '}';
        out.append(row);
    }
    if (!out.empty()) out.append(']');
    return out.take();
}

}  // namespace

void FnDBQueryToJSONExecute(Call& call) {
    std::u16string text;
    runQuery(call, MemoRule::Off, [&text](Cursor& cursor) { text = datasetJson(cursor); });
    call.setText(std::move(text));
}

void FnDBQueryToJSONDExecute(Call& call) {
    std::u16string text;
    runQuery(call, MemoRule::Off, [&text](Cursor& cursor) { text = rowObjectsJson(cursor); });
    call.setText(std::move(text));
}

}  // namespace kw::functions::database
