// libzip, opened on first use (kw/host/on_demand_library.hpp): the functions
// the zip extraction calls, as one table. The members are libzip's functions
// without their "zip_" prefix.
#pragma once

#include <zip.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions {

struct ZipFunctions {
    decltype(&::zip_open) open;
    decltype(&::zip_discard) discard;
    decltype(&::zip_strerror) strerror;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_stat_index) stat_index;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_file_strerror) file_strerror;
};

// libzip.so.4 (the Debian package libzip4).
kw::server::OnDemandLibrary<ZipFunctions>& zipLibrary();

// The table. Throws kw::server::LibraryUnavailable while libzip cannot be loaded.
inline const ZipFunctions& libzip() { return zipLibrary().functions(); }

}  // namespace kw::functions
