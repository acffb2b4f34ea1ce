// libxlsxwriter, opened on first use (kw/host/on_demand_library.hpp): the functions
// the XLSX export calls, as one table. The members are named as
// libxlsxwriter's functions.
#pragma once

#include <xlsxwriter.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::database {

struct XlsxwriterFunctions {
    decltype(&::lxw_strerror) lxw_strerror;
    decltype(&::workbook_new_opt) workbook_new_opt;
    decltype(&::workbook_close) workbook_close;
    decltype(&::workbook_add_format) workbook_add_format;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet;
    decltype(&::format_set_border) format_set_border;
    decltype(&::format_set_border_color) format_set_border_color;
    decltype(&::format_set_bg_color) format_set_bg_color;
    decltype(&::format_set_font_color) format_set_font_color;
    decltype(&::format_set_align) format_set_align;
    decltype(&::worksheet_write_string) worksheet_write_string;
    decltype(&::worksheet_write_blank) worksheet_write_blank;
    decltype(&::worksheet_set_column) worksheet_set_column;
};

// libxlsxwriter.so.4 (the Debian package libxlsxwriter4).
kw::server::OnDemandLibrary<XlsxwriterFunctions>& xlsxwriterLibrary();

// The table. Throws kw::server::LibraryUnavailable while libxlsxwriter cannot be loaded.
inline const XlsxwriterFunctions& xlsxwriter() { return xlsxwriterLibrary().functions(); }

}  // namespace kw::functions::database
