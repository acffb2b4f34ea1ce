// HTTP(url, params, headers, method, timeout, requestCoding, responseCoding,
// encoding, decoding): one request with a client of its own; the response body as
// text, whatever the status code.
#include <algorithm>
#include <sstream>
#include <streambuf>

#include "functions/http/curl_transfer.hpp"
#include "functions/http/function_handlers.hpp"
#include "functions/http/http_request.hpp"
#include "functions/http/url_codecs.hpp"
#include "kw/functions/http/http_functions.hpp"
#include "kw/host/ansi_codepage.hpp"
#include "kw/host/codecs.hpp"
#include "kw/host/server_state.hpp"
#include "kw/host/zlib_stream.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

// An output buffer that refuses to grow past a limit (the decoded size of a gzip
// body), so that a small compressed body cannot fill the memory.
class CappedBuffer : public std::streambuf {
public:
    explicit CappedBuffer(int64_t limit) : limit_(limit) {}
    std::string take() { return std::move(data_); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (int64_t(data_.size()) + n > limit_)
            raiseFunctionError(u"HTTP", kTooLargePrefix + kw::values::intToText(limit_) + u" bytes");
        data_.append(s, size_t(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

private:
    int64_t limit_;
    std::string data_;
};

// Whether the Content-Encoding items (split at ",", trimmed) name gzip.
bool namesGzip(std::string_view encodings) {
    size_t start = 0;
    while (start <= encodings.size()) {
        size_t end = encodings.find(',', start);
        if (end == std::string_view::npos) end = encodings.size();
        std::string_view item = encodings.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (kw::values::asciiIEquals(kw::values::u16(item), u"gzip")) return true;
        start = end + 1;
    }
    return false;
}

std::string gunzipCapped(const std::string& body, int64_t limit) {
    std::istringstream source(body);
    CappedBuffer buffer(limit);
    std::ostream dest(&buffer);
    // With badbit in exceptions(), the stream passes on what the buffer raised.
    dest.exceptions(std::ios::badbit);
    kw::server::ZLibDecompressStream(source, dest, true);
    return buffer.take();
}

std::u16string userAgent() {
    auto state = kw::server::serverState();
    std::u16string version = state->serverVer.empty() ? kw::server::serverVersion() : state->serverVer;
    return u"Kwel" + state->serverCaption + u"/" + version;
}

}  // namespace

void FnHTTPExecute(Call& call) {
    const auto& settings = call.state<HttpModuleSettings>();
    HttpArguments args{call.text(0), call.text(1), call.text(2), call.text(3), call.integer(5), call.boolean(7)};
    const int64_t timeout = call.integer(4);
    const int responseCoding = call.integer(6);
    const bool decoding = call.boolean(8);
    if (!kw::server::codePageKnown(args.requestCoding) || !kw::server::codePageKnown(responseCoding))
        kw::values::raiseUtf8("Invalid code page");

    RequestPlan plan = planRequest(args, userAgent());
    TransferLimits limits{std::max(timeout, kMinResponseTimeoutMs), settings.maxResponseBytes, settings.caBundle};
    TransferResult response = performTransfer(plan, limits, call.run());

    std::string body = std::move(response.body);
    if (!body.empty() && namesGzip(response.contentEncoding)) body = gunzipCapped(body, settings.maxResponseBytes);
    std::u16string text;
    if (!kw::server::fromCodePageStrict(body, responseCoding, text))
        kw::values::raiseUtf8(kw::server::kNoMappingMessage);
    if (decoding) text = decodeUrlText(text, responseCoding);
    call.setText(std::move(text));
}

}  // namespace kw::functions::http
