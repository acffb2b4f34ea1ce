// The connection a script page runs for: its request, response and session as
// the script namespaces see them, filled from the HTTP request and read back
// into the response once the script is done.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kw/script/connection.hpp"
#include "kw/server/http/http_message.hpp"
#include "kw/server/pages/name_value_list.hpp"
#include "kw/server/sessions/request_session.hpp"
#include "kw/values/value.hpp"

namespace kw::server {

// Raised when a script writes CR, LF or NUL into a response header, cookie,
// content type or status text.
inline constexpr char16_t kHeaderBreakMessage[] = u"ES:RESPONSE:Header names and values may not contain CR, LF or NUL.";

// The header lines and cookies are converted from the HTTP request when the
// script first reads or writes them (most pages use none), so the request must
// outlive this object.
class PageRequest final : public kw::script::IKwRequest {
public:
    // fileName: the request file name after routing (index page, root switch).
    PageRequest(const HttpRequest& request, std::string_view fileName);

    kw::script::IKwNameValueList& Headers() override { return headers(); }
    kw::script::IKwNameValueList& Cookies() override;
    std::u16string ContentType() const override;
    void SetContentType(std::u16string_view type) override { headers().Set(u"Content-Type", type); }
    int64_t ContentLength() const override { return contentLength_; }
    void SetContentLength(int64_t length) override { contentLength_ = length; }
    std::u16string GetText(kw::script::KwRequestText field) const override;
    void SetText(kw::script::KwRequestText field, std::u16string_view value) override;
    bool Close() const override { return close_; }
    void SetClose(bool close) override { close_ = close; }
    kw::script::IKwNameValueList& Query() override { return query_; }
    kw::script::IKwNameValueList& Params() override { return params_; }
    kw::values::Value& Info() override { return info_; }

    NameValueList& query() { return query_; }
    NameValueList& params() { return params_; }

private:
    NameValueList& headers() const;

    const HeaderList& source_;  // the HTTP request's header fields
    std::u16string method_, fileName_, uri_;
    mutable bool headersConverted_ = false;
    mutable NameValueList headers_{u"\r\n", u": "};
    bool cookiesConverted_ = false;
    NameValueList cookies_{u"; ", u"="};
    NameValueList query_{u"&", u"="};
    NameValueList params_{u"&", u"="};
    int64_t contentLength_ = 0;
    bool close_ = false;
    kw::values::Value info_;
};

class PageResponse final : public kw::script::IKwResponse {
public:
    PageResponse();

    kw::script::IKwNameValueList& Headers() override { return headers_; }
    kw::script::IKwNameValueList& Cookies() override { return cookies_; }
    std::u16string ContentType() const override { return contentType_; }
    void SetContentType(std::u16string_view type) override;
    int64_t ContentLength() const override { return contentLength_; }
    void SetContentLength(int64_t length) override { contentLength_ = length; }
    int StatusCode() const override { return status_; }
    void SetStatusCode(int code) override { status_ = code; }
    std::u16string StatusText() const override { return statusText_; }
    void SetStatusText(std::u16string_view text) override;

    // The headers to send: the script's header lines, its content type and one
    // Set-Cookie line per cookie (name=value, attributes as the script wrote them).
    HeaderList wireHeaders() const;

private:
    NameValueList headers_{u"\r\n", u": "};
    NameValueList cookies_{u"; ", u"="};
    std::u16string contentType_;
    int64_t contentLength_ = 0;
    int status_ = 200;
    std::u16string statusText_ = u"OK";
};

// Where the connection's peer, server and counters come from.
struct PageEndpoint {
    std::string peerAddress;
    int peerPort = 0;
    std::string localAddress;
    int localPort = 0;
    std::function<int()> openConnections;  // may be empty: 0
};

class PageConnection final : public kw::script::IKwConnection {
public:
    PageConnection(PageRequest& request, PageResponse& response, RequestSession& sessions, PageEndpoint endpoint);
    ~PageConnection() override;

    kw::script::IKwRequest& Request() override { return request_; }
    kw::script::IKwResponse& Response() override { return response_; }
    kw::script::IKwSession* CurrentSession() override;
    void OpenSession(kw::script::KwSessionLock lock) override;
    void UnlockSession() override { sessions_.unlock(); }
    bool FindSession(std::u16string_view id) override;
    bool HaveSession(std::u16string_view id) override;
    void CloseSession(std::u16string_view id) override;
    int SessionCount() override { return sessions_.counts().total; }
    int LockedSessionCount() override { return sessions_.counts().locked; }
    int UnlockedSessionCount() override { return sessions_.counts().unlocked; }
    std::u16string PeerAddress() const override;
    int PeerPort() const override { return endpoint_.peerPort; }
    std::u16string LocalAddress() const override;
    int LocalPort() const override { return endpoint_.localPort; }
    int OpenConnectionCount() const override;

private:
    class SessionView;
    PageRequest& request_;
    PageResponse& response_;
    RequestSession& sessions_;
    PageEndpoint endpoint_;
    std::unique_ptr<SessionView> view_;
};

}  // namespace kw::server
