// libcurl, opened on first use (kw/host/on_demand_library.hpp): the functions the
// HTTP client calls, as one table. Loading it also sets up libcurl's global state
// (curl_global_init, once, before any transfer; it is never released, as the
// library stays loaded until the process ends).
//
// The members are libcurl's functions without their "curl_" prefix, so none is
// named like one of the header's macros (curl_easy_setopt and curl_easy_getinfo
// are macros that check the option's type; calls through the table are not
// checked that way, so each option is passed with the type it documents).
#pragma once

#include <curl/curl.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::http {

struct CurlFunctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_data) mime_data;
    decltype(&::curl_mime_filedata) mime_filedata;
    decltype(&::curl_mime_type) mime_type;
};

// libcurl.so.4 (the Debian package libcurl4).
kw::server::OnDemandLibrary<CurlFunctions>& curlLibrary();

// The table. Throws kw::server::LibraryUnavailable while libcurl cannot be loaded.
inline const CurlFunctions& curl() { return curlLibrary().functions(); }

}  // namespace kw::functions::http
