// What a script may ask of the connection it runs for: its request, response, session,
// the peer and the server. The engine depends only on these interfaces; the HTTP server
// implements them for a request, and the server object itself for a scheduled task (its
// request and response are empty and it holds no session). A run without a connection
// (command line, tests) passes none, and every namespace access then fails.
//
// Names of items, headers, cookies and session variables are looked up ignoring the case
// of ASCII letters. All texts are UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::values {
class Value;
}

namespace kw::script {

// An ordered list of name-value texts with a delimiter and a text form: the request's
// query and parameter lists, the cookies of a request or response, the header lines.
class IKwNameValueList {
public:
    virtual ~IKwNameValueList() = default;
    virtual std::u16string Text() const = 0;             // the whole list as text
    virtual void SetText(std::u16string_view text) = 0;  // replaces the whole list
    virtual std::u16string Delimiter() const = 0;
    virtual void SetDelimiter(std::u16string_view delimiter) = 0;
    virtual int Count() const = 0;
    // Item i (0-based); out of range gives empty text (reads) or does nothing (writes).
    virtual std::u16string NameAt(int i) const = 0;
    virtual std::u16string ValueAt(int i) const = 0;
    virtual void SetNameAt(int i, std::u16string_view name) = 0;
    virtual void SetValueAt(int i, std::u16string_view value) = 0;
    // Value of the first item called `name`; nullopt when there is none.
    virtual std::optional<std::u16string> Find(std::u16string_view name) const = 0;
    // Sets the value of the item called `name`, adding it at the end when absent.
    virtual void Set(std::u16string_view name, std::u16string_view value) = 0;
};

// What requests and responses share.
class IKwHttpMessage {
public:
    virtual ~IKwHttpMessage() = default;
    virtual IKwNameValueList& Headers() = 0;  // header lines "Name: value"
    virtual IKwNameValueList& Cookies() = 0;
    virtual std::u16string ContentType() const = 0;
    virtual void SetContentType(std::u16string_view type) = 0;
    virtual int64_t ContentLength() const = 0;
    virtual void SetContentLength(int64_t length) = 0;
};

enum class KwRequestText { Method, FileName, Uri, Url, Host, Agent, Referer, ForwardedFor };

class IKwRequest : public IKwHttpMessage {
public:
    virtual std::u16string GetText(KwRequestText field) const = 0;
    // Url is read-only; the engine never passes it here.
    virtual void SetText(KwRequestText field, std::u16string_view value) = 0;
    virtual bool Close() const = 0;
    virtual void SetClose(bool close) = 0;
    virtual IKwNameValueList& Query() = 0;   // the query string's items
    virtual IKwNameValueList& Params() = 0;  // the body's form parameters
    // The request's info record (a holder whose content is a record).
    virtual kw::values::Value& Info() = 0;
};

class IKwResponse : public IKwHttpMessage {
public:
    virtual int StatusCode() const = 0;
    virtual void SetStatusCode(int code) = 0;
    virtual std::u16string StatusText() const = 0;
    virtual void SetStatusText(std::u16string_view text) = 0;
};

// A session the connection holds (locked).
class IKwSession {
public:
    virtual ~IKwSession() = default;
    virtual std::u16string Id() const = 0;
    virtual int KeepAlive() const = 0;  // seconds
    virtual void SetKeepAlive(int seconds) = 0;
    virtual double ExpireTime() const = 0;   // date-time (days since 1899-12-30)
    virtual double FinalExpire() const = 0;  // date-time, 0 = none
    virtual void SetFinalExpire(double when) = 0;
    // The session's variables (a holder whose content is a record).
    virtual kw::values::Value& Variables() = 0;
};

enum class KwSessionLock { NoLock, FwdLock, IPLock, IPFwdLock };

class IKwConnection {
public:
    virtual ~IKwConnection() = default;
    virtual IKwRequest& Request() = 0;
    virtual IKwResponse& Response() = 0;

    // The session this connection holds locked, or null.
    virtual IKwSession* CurrentSession() = 0;
    // Opens a new session, which becomes the current one.
    virtual void OpenSession(KwSessionLock lock) = 0;
    // Releases the current session (it stays in the store).
    virtual void UnlockSession() = 0;
    // Finds and locks the session `id`; true when it is now the current session. False
    // when it does not exist or another connection holds it.
    virtual bool FindSession(std::u16string_view id) = 0;
    // Whether a session `id` exists (nothing is locked).
    virtual bool HaveSession(std::u16string_view id) = 0;
    // Closes the session `id`; an empty id closes the current session.
    virtual void CloseSession(std::u16string_view id) = 0;
    virtual int SessionCount() = 0;
    virtual int LockedSessionCount() = 0;
    virtual int UnlockedSessionCount() = 0;

    virtual std::u16string PeerAddress() const = 0;
    virtual int PeerPort() const = 0;
    virtual std::u16string LocalAddress() const = 0;
    virtual int LocalPort() const = 0;
    virtual int OpenConnectionCount() const = 0;  // open connections of the server
};

}  // namespace kw::script
