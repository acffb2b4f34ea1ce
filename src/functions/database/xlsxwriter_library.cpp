/*
 * Resolves the libxlsxwriter functions used by the XLSX export into one table, through a loader
 * that a single shared library object receives.
 */
#include "functions/database/xlsxwriter_library.hpp"

namespace kw::functions::database {
namespace {

// Each string must match its member exactly, since a wrong name compiles and shows up only at run
// time.
void loadXlsxwriter(XlsxwriterFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.lxw_strerror, "lxw_strerror");
    bind(f.workbook_new_opt, "workbook_new_opt");
    bind(f.workbook_close, "workbook_close");
    bind(f.workbook_add_format, "workbook_add_format");
    bind(f.workbook_add_worksheet, "workbook_add_worksheet");
    bind(f.format_set_border, "format_set_border");
    bind(f.format_set_border_color, "format_set_border_color");
    bind(f.format_set_bg_color, "format_set_bg_color");
    bind(f.format_set_font_color, "format_set_font_color");
    bind(f.format_set_align, "format_set_align");
    bind(f.worksheet_write_string, "worksheet_write_string");
    bind(f.worksheet_write_blank, "worksheet_write_blank");
    bind(f.worksheet_set_column, "worksheet_set_column");
}

}  // namespace

kw::server::OnDemandLibrary<XlsxwriterFunctions>& xlsxwriterLibrary() {
    // The number in the file name is the library's binary interface; it has to agree with the
    // xlsxwriter.h that supplies the function types and structures.
    static kw::server::OnDemandLibrary<XlsxwriterFunctions> library("libxlsxwriter", "libxlsxwriter.so.4",
                                                                    loadXlsxwriter);
    return library;
}

}  // namespace kw::functions::database
