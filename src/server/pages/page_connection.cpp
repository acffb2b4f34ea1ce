/*
 * Presents one HTTP exchange to a script as request, response and session objects. PageRequest
 * converts headers and cookies to UTF-16 only when first asked, and keeps the script's changes in
 * its own lists. PageResponse collects what the script sets and refuses line breaks on the way in;
 * wireHeaders turns the result into the header list to send. PageConnection ties both to the
 * request's session handling and wraps the current session in a view for the script.
 */
#include "kw/server/pages/page_connection.hpp"

#include "kw/server/pages/form_body.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

using kw::script::KwRequestText;
using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;

namespace {

// Gives null for a field that is no header. GetText and SetText pass the result straight to the
// header list, so such a field needs its own case in both before it can reach their default
// branch.
const char16_t* headerOf(KwRequestText field) {
    switch (field) {
        case KwRequestText::Host: return u"Host";
        case KwRequestText::Agent: return u"User-Agent";
        case KwRequestText::Referer: return u"Referer";
        case KwRequestText::ForwardedFor: return u"X-Forwarded-For";
        default: return nullptr;
    }
}

void refuseBreaks(std::u16string_view text) {
    for (char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0') kw::values::raise(std::u16string(kHeaderBreakMessage));
}

}  // namespace

// ---- request ---------------------------------------------------------------

PageRequest::PageRequest(const HttpRequest& request, std::string_view fileName)
    : source_(request.headers),
      method_(utf8ToUtf16(request.method)),
      fileName_(utf8ToUtf16(fileName)),
      uri_(utf8ToUtf16(request.target)),
      close_(!request.keepAlive),
      info_(kw::values::Value::NewRecord()) {
    appendUrlEncoded(query_, request.query);
    // A declared length wins; without one, a body of 12 bytes gives 12. It is taken here because
    // the page code may empty the body once a multipart form is parsed.
    contentLength_ = int64_t(request.contentLength.value_or(request.body.size()));
}

// Const callers reach this too, so the first call of any reader fills the list. Add keeps repeated
// header lines as separate items, and the flag stops a later call from adding them again over the
// script's changes.
NameValueList& PageRequest::headers() const {
    if (!headersConverted_) {
        for (const auto& [name, value] : source_.fields()) headers_.Add(utf8ToUtf16(name), utf8ToUtf16(value));
        headersConverted_ = true;
    }
    return headers_;
}

// From the request's own Cookie lines, whatever the script did to its headers.
kw::script::IKwNameValueList& PageRequest::Cookies() {
    if (!cookiesConverted_) {
        // A request may carry several Cookie lines; their cookies all go into the one list, in the
        // order received.
        for (const auto& [name, value] : source_.fields())
            if (equalsIgnoreCase(name, "Cookie")) appendCookies(cookies_, value);
        cookiesConverted_ = true;
    }
    return cookies_;
}

std::u16string PageRequest::ContentType() const { return headers().Find(u"Content-Type").value_or(u""); }

std::u16string PageRequest::GetText(KwRequestText field) const {
    switch (field) {
        case KwRequestText::Method: return method_;
        case KwRequestText::FileName: return fileName_;
        case KwRequestText::Uri: return uri_;
        case KwRequestText::Url: {
            std::u16string host = headers().Find(u"Host").value_or(u"");
            return host.empty() ? uri_ : u"http://" + host + uri_;
        }
        default: return headers().Find(headerOf(field)).value_or(u"");
    }
}

void PageRequest::SetText(KwRequestText field, std::u16string_view value) {
    switch (field) {
        case KwRequestText::Method: method_ = value; break;
        case KwRequestText::FileName: fileName_ = value; break;
        case KwRequestText::Uri: uri_ = value; break;
        case KwRequestText::Url: break;  // read-only
        // Changes the converted list only, so a later GetText sees the new value while source_
        // keeps what the client sent.
        default: headers().Set(headerOf(field), value); break;
    }
}

// ---- response --------------------------------------------------------------

PageResponse::PageResponse() {
    // Switched on before a script can reach the lists: a value with CR LF in it would otherwise
    // begin a header line of its own.
    headers_.refuseLineBreaks(kHeaderBreakMessage);
    cookies_.refuseLineBreaks(kHeaderBreakMessage);
}

void PageResponse::SetContentType(std::u16string_view type) {
    refuseBreaks(type);
    contentType_ = type;
}

void PageResponse::SetStatusText(std::u16string_view text) {
    refuseBreaks(text);
    statusText_ = text;
}

// Builds the list anew from headers, content type and cookies on each call and changes none of
// them. Items without a name are left out, as they cannot form a header line.
HeaderList PageResponse::wireHeaders() const {
    HeaderList out;
    for (const auto& [name, value] : headers_.items()) {
        if (name.empty()) continue;
        std::string n = utf16ToUtf8(name);
        // The body's length and coding are the server's business.
        if (equalsIgnoreCase(n, "Content-Length") || equalsIgnoreCase(n, "Transfer-Encoding")) continue;
        if (equalsIgnoreCase(n, "Content-Type")) {
            // The type given to SetContentType wins; an item in the header list counts only while
            // that one is empty.
            if (contentType_.empty()) out.set("Content-Type", utf16ToUtf8(value));
            continue;
        }
        out.add(n, utf16ToUtf8(value));
    }
    if (!contentType_.empty()) out.set("Content-Type", utf16ToUtf8(contentType_));
    for (const auto& [name, value] : cookies_.items()) {
        if (name.empty()) continue;
        // Each cookie gets its own Set-Cookie line. The value is written as given, so "1; Path=/"
        // for the cookie "a" gives "a=1; Path=/".
        out.add("Set-Cookie", utf16ToUtf8(name) + "=" + utf16ToUtf8(value));
    }
    return out;
}

// ---- connection ------------------------------------------------------------

class PageConnection::SessionView final : public kw::script::IKwSession {
public:
    // Holds a reference and owns nothing, so the view must not be used after its session is gone.
    explicit SessionView(Session& s) : s_(s) {}
    Session& session() const { return s_; }
    std::u16string Id() const override { return utf8ToUtf16(s_.id()); }
    int KeepAlive() const override { return s_.keepAlive(); }
    void SetKeepAlive(int seconds) override { s_.setKeepAlive(seconds); }
    double ExpireTime() const override { return s_.expireTime(); }
    double FinalExpire() const override { return s_.finalExpire(); }
    void SetFinalExpire(double when) override { s_.setFinalExpire(when); }
    kw::values::Value& Variables() override { return s_.variables(); }

private:
    Session& s_;
};

PageConnection::PageConnection(PageRequest& request, PageResponse& response, RequestSession& sessions,
                               PageEndpoint endpoint)
    : request_(request), response_(response), sessions_(sessions), endpoint_(std::move(endpoint)) {}

// Defined here because view_ can only be deleted where SessionView is a complete type.
PageConnection::~PageConnection() = default;

// The view is kept while the same Session object stays current and replaced when another takes
// over. A pointer from an earlier call is therefore dead once a later call finds a different
// session or none.
kw::script::IKwSession* PageConnection::CurrentSession() {
    Session* s = sessions_.current();
    if (!s) {
        view_.reset();
        return nullptr;
    }
    if (!view_ || &view_->session() != s) view_ = std::make_unique<SessionView>(*s);
    return view_.get();
}

// Converted by number, so KwSessionLock and SessionLockType must give the same values to the same
// lock types.
void PageConnection::OpenSession(kw::script::KwSessionLock lock) { sessions_.open(SessionLockType(int(lock))); }

bool PageConnection::FindSession(std::u16string_view id) { return sessions_.find(utf16ToUtf8(id)); }
bool PageConnection::HaveSession(std::u16string_view id) { return sessions_.have(utf16ToUtf8(id)); }
void PageConnection::CloseSession(std::u16string_view id) { sessions_.close(utf16ToUtf8(id)); }

std::u16string PageConnection::PeerAddress() const { return utf8ToUtf16(endpoint_.peerAddress); }
std::u16string PageConnection::LocalAddress() const { return utf8ToUtf16(endpoint_.localAddress); }
// The counter is optional; without it the script sees 0.
int PageConnection::OpenConnectionCount() const { return endpoint_.openConnections ? endpoint_.openConnections() : 0; }

}  // namespace kw::server
