// Owning handles of libcurl objects: an easy handle, a multi handle with one easy
// handle added, a header list and a MIME body. Each frees its object once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "functions/http/curl_library.hpp"

namespace kw::functions::http {

struct CurlEasyFree {
    void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};
struct CurlMultiFree {
    void operator()(CURLM* h) const noexcept { curl().multi_cleanup(h); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl().slist_free_all(l); }
};
struct CurlMimeFree {
    void operator()(curl_mime* m) const noexcept { curl().mime_free(m); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

// Keeps an easy handle added to a multi handle, and removes it again.
class CurlMultiMember {
public:
    CurlMultiMember(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl().multi_add_handle(multi, easy); }
    ~CurlMultiMember() { curl().multi_remove_handle(multi_, easy_); }
    CurlMultiMember(const CurlMultiMember&) = delete;
    CurlMultiMember& operator=(const CurlMultiMember&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

// A header list of the lines, in order; null when empty. Throws std::bad_alloc.
inline CurlSlist makeHeaderList(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* next = curl().slist_append(list, line.c_str());
        if (next == nullptr) {
            curl().slist_free_all(list);
            throw std::bad_alloc();
        }
        list = next;
    }
    return CurlSlist(list);
}

}  // namespace kw::functions::http
