/*
 * Binds libzip's symbols by name into one function table and shares a single library object among
 * all callers.
 */
#include "zip_library.hpp"

namespace kw::functions {
namespace {

// Each string has to name the function its member is typed after; the name is only text here.
void loadZip(ZipFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.open, "zip_open");
    bind(f.discard, "zip_discard");
    bind(f.strerror, "zip_strerror");
    bind(f.error_init_with_code, "zip_error_init_with_code");
    bind(f.error_strerror, "zip_error_strerror");
    bind(f.error_fini, "zip_error_fini");
    bind(f.get_num_entries, "zip_get_num_entries");
    bind(f.stat_init, "zip_stat_init");
    bind(f.stat_index, "zip_stat_index");
    bind(f.file_get_external_attributes, "zip_file_get_external_attributes");
    bind(f.fopen_index, "zip_fopen_index");
    bind(f.fread, "zip_fread");
    bind(f.fclose, "zip_fclose");
    bind(f.file_strerror, "zip_file_strerror");
}

}  // namespace

kw::server::OnDemandLibrary<ZipFunctions>& zipLibrary() {
    // Constructed once, on the first call, even if several threads arrive together.
    static kw::server::OnDemandLibrary<ZipFunctions> library("libzip", "libzip.so.4", loadZip);
    return library;
}

}  // namespace kw::functions
