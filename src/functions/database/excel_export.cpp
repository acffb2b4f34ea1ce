// DBQueryToExcel: one worksheet "Export", the column names in row 1 (orange fill,
// white centred text), one row per result row below (pale yellow fill), every cell
// with thin black borders, values as text cells, column widths that grow to the
// longest value. The workbook is written row by row (constant memory) to a
// temporary file, then copied into the cache folder through the file writer.
#include <cstdio>
#include <fstream>

#include "functions/database/cell_values.hpp"
#include "functions/database/export_files.hpp"
#include "functions/database/function_handlers.hpp"
#include "functions/database/result_rows.hpp"
#include "functions/database/statement_run.hpp"
#include "functions/database/xlsxwriter_library.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using kw::values::Value;

namespace {

// Both the starting width of a column and the mark that it never grew: a column still at this
// value gets no width of its own in the file.
constexpr double kDefaultWidth = 8.43;
constexpr lxw_color_t kHeaderFill = 0xFF8C00;
constexpr lxw_color_t kBodyFill = 0xFFFFCD;

[[noreturn]] void fail(lxw_error error) { throw DatabaseError(xlsxwriter().lxw_strerror(error)); }
void check(lxw_error error) {
    if (error != LXW_NO_ERROR) fail(error);
}

// A temporary file name that is removed when the export ends.
class TemporaryPath {
public:
    // mkstemp replaces the X characters in pattern with a unique suffix and creates the file,
    // which reserves the name. The descriptor is closed at once because the workbook library opens
    // the file by its name.
    explicit TemporaryPath(const std::filesystem::path& beside) {
        std::string pattern = (beside.parent_path() / ".kw-xlsx-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw kw::server::FileWriteError(kw::server::FileWriteStep::create, errno, beside);
        ::close(fd);
        path_ = pattern;
    }
    ~TemporaryPath() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Owns the library's workbook handle. The normal way out is close(), which reports a failure; the
// destructor closes only a workbook left open by an exception, and drops the error because it must
// not throw.
class Workbook {
public:
    explicit Workbook(const std::filesystem::path& file) {
        lxw_workbook_options options{};
        // In this mode the library keeps only the current row in memory, so cells must be written
        // in ascending row order; a cell of an earlier row can no longer be added.
        options.constant_memory = LXW_TRUE;
        book_ = xlsxwriter().workbook_new_opt(file.c_str(), &options);
        if (!book_) throw DatabaseError("The workbook could not be created");
    }
    ~Workbook() {
        if (book_) xlsxwriter().workbook_close(book_);
    }
    lxw_workbook* get() { return book_; }
    void close() {
        lxw_error error = xlsxwriter().workbook_close(book_);
        // The library frees the workbook even when closing fails, so the pointer is cleared before
        // check can throw; otherwise the destructor would close it a second time.
        book_ = nullptr;
        check(error);
    }

private:
    lxw_workbook* book_ = nullptr;
};

lxw_format* cellFormat(lxw_workbook* book, lxw_color_t fill) {
    lxw_format* f = xlsxwriter().workbook_add_format(book);
    xlsxwriter().format_set_border(f, LXW_BORDER_THIN);
    xlsxwriter().format_set_border_color(f, LXW_COLOR_BLACK);
    xlsxwriter().format_set_bg_color(f, fill);
    return f;
}

void copyInto(const std::filesystem::path& from, BufferedFile& to) {
    std::ifstream in(from, std::ios::binary);
    std::string chunk(1 << 16, '\0');
    // The last, short read sets the stream's fail state but still delivers bytes, hence the gcount
    // test. A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, and the next read
    // gives 0 and ends the loop.
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
        to.append(std::string_view(chunk.data(), size_t(in.gcount())));
    if (in.bad()) throw DatabaseError("The workbook could not be read back");
}

}  // namespace

void FnDBQueryToExcelExecute(Call& call) {
    std::u16string result;
    runQuery(call, MemoRule::Off, [&result](Cursor& cursor) {
        // The first row is fetched before any file is made, so an empty result leaves nothing on
        // disk. The cursor then already stands on a row, which is why the loop below tests at its
        // end.
        if (!cursor.next()) {
            result = kNoData;
            return;
        }
        std::filesystem::path target = exportTarget(".xlsx");
        // Declared before the workbook and so destroyed after it: when an exception leaves this
        // block, the workbook is closed first and its file removed afterwards.
        TemporaryPath temporary(target);
        Workbook book(temporary.path());
        lxw_worksheet* sheet = xlsxwriter().workbook_add_worksheet(book.get(), "Export");
        if (!sheet) throw DatabaseError("The worksheet could not be added");
        lxw_format* header = cellFormat(book.get(), kHeaderFill);
        xlsxwriter().format_set_font_color(header, LXW_COLOR_WHITE);
        xlsxwriter().format_set_align(header, LXW_ALIGN_CENTER);
        lxw_format* body = cellFormat(book.get(), kBodyFill);

        const auto& columns = cursor.columns();
        for (size_t c = 0; c < columns.size(); ++c)
            check(xlsxwriter().worksheet_write_string(sheet, 0, lxw_col_t(c),
                                                      kw::values::utf16ToUtf8(columns[c].name).c_str(), header));
        std::vector<double> widths(columns.size(), kDefaultWidth);
        std::vector<Value> values;
        std::u16string text;
        lxw_row_t row = 1;
        do {
            readRow(cursor, values);
            for (size_t c = 0; c < values.size(); ++c) {
                // A NULL is written as a formatted blank, so that the cell still gets its fill and
                // borders.
                if (values[c].isNull()) {
                    check(xlsxwriter().worksheet_write_blank(sheet, row, lxw_col_t(c), body));
                    continue;
                }
                text.clear();
                appendColumnText(text, values[c], columns[c].type);
                check(xlsxwriter().worksheet_write_string(sheet, row, lxw_col_t(c),
                                                          kw::values::utf16ToUtf8(text).c_str(), body));
                // The length counts UTF-16 units of the values only, not of the column name. A
                // longest value of 8 units leaves the width at 8.43; one of 9 units makes it 9.
                if (widths[c] < double(text.size())) widths[c] = double(text.size());
            }
            ++row;
        } while (cursor.next());
        for (size_t c = 0; c < widths.size(); ++c)
            if (widths[c] != kDefaultWidth)
                check(xlsxwriter().worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr));
        // Closing is what assembles the .xlsx file, so it has to come before the copy; until then
        // the temporary file is not a complete workbook.
        book.close();

        BufferedFile file(target);
        copyInto(temporary.path(), file);
        result = exportLink(file.commitUnderFreeName());
    });
    call.setText(std::move(result));
}

}  // namespace kw::functions::database
