/*
 * Resolves the libcurl functions into one table and then initialises the library through that same
 * table, so that loading and global setup succeed or fail together. The accessor keeps the one
 * library object that all callers share.
 */
#include "functions/http/curl_library.hpp"

#include <string>

namespace kw::functions::http {
namespace {

void loadCurl(CurlFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.global_init, "curl_global_init");
    bind(f.easy_init, "curl_easy_init");
    bind(f.easy_cleanup, "curl_easy_cleanup");
    bind(f.easy_setopt, "curl_easy_setopt");
    bind(f.easy_getinfo, "curl_easy_getinfo");
    bind(f.easy_strerror, "curl_easy_strerror");
    bind(f.multi_init, "curl_multi_init");
    bind(f.multi_cleanup, "curl_multi_cleanup");
    bind(f.multi_add_handle, "curl_multi_add_handle");
    bind(f.multi_remove_handle, "curl_multi_remove_handle");
    bind(f.multi_perform, "curl_multi_perform");
    bind(f.multi_poll, "curl_multi_poll");
    bind(f.multi_wakeup, "curl_multi_wakeup");
    bind(f.multi_info_read, "curl_multi_info_read");
    bind(f.slist_append, "curl_slist_append");
    bind(f.slist_free_all, "curl_slist_free_all");
    bind(f.mime_init, "curl_mime_init");
    bind(f.mime_free, "curl_mime_free");
    bind(f.mime_addpart, "curl_mime_addpart");
    bind(f.mime_name, "curl_mime_name");
    bind(f.mime_data, "curl_mime_data");
    bind(f.mime_filedata, "curl_mime_filedata");
    bind(f.mime_type, "curl_mime_type");
    // Has to follow the binds, because it calls two of the functions just resolved. A failed setup
    // is thrown as LibraryUnavailable, so callers handle it like a missing library, with libcurl's
    // own text for the code at the end.
    if (CURLcode code = f.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        throw kw::server::LibraryUnavailable(std::string("libcurl is not available: ") + f.easy_strerror(code));
}

}  // namespace

kw::server::OnDemandLibrary<CurlFunctions>& curlLibrary() {
    // A second object would have its own table and run the global setup again.
    static kw::server::OnDemandLibrary<CurlFunctions> library("libcurl", "libcurl.so.4", loadCurl);
    return library;
}

}  // namespace kw::functions::http
