/*
 * Reads and writes script variables that stand for parts of the current connection, such as its
 * request, response and session. readNamespace and writeNamespace pick a handler by the first
 * word; the handler cuts the dotted path one segment at a time and passes what it does not know to
 * a more general one, from request or response to headers, and from there to a name lookup.
 * Session variables and request info continue through readPath and writePath. No state is kept
 * here: everything lives behind ctx.sender. Some session reads are really commands, so reading can
 * change the connection.
 */
#include "namespaces.hpp"

#include <chrono>
#include <thread>

#include "kw/script/connection.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "paths.hpp"
#include "script_errors.hpp"

namespace kw::script {

using namespace kw::values;
using namespace std::string_view_literals;

namespace {

// Cuts the part before the first dot and moves rest behind it: "NAME.2" gives "NAME" and leaves
// "2". Without a dot the whole text is returned and rest becomes empty, so an empty segment also
// means that the path has ended. The results are views into the caller's text, which must outlive
// them.
std::u16string_view nextSegment(std::u16string_view& rest) {
    size_t dot = rest.find(u'.');
    std::u16string_view seg = rest.substr(0, dot);
    rest = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1);
    return seg;
}

std::u16string str(std::u16string_view s) { return std::u16string(s); }
Value text(std::u16string s) { return Value::String(std::move(s)); }
// For values that may be absent: an empty text becomes a default Value instead of an empty String.
Value textOrNull(std::u16string s) { return s.empty() ? Value() : Value::String(std::move(s)); }

// ---- reading -------------------------------------------------------------------------

Value listRead(IKwNameValueList& list, std::u16string_view rest) {
    // Keeps the uncut path, because an item name may itself contain dots; "A.B" must be looked up
    // as "A.B", not as "A".
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    // Reserved words are tested before item names, so an item called "COUNT" is not reachable by
    // its name here.
    if (seg.empty() || seg == u"TEXT"sv) return text(list.Text());
    if (seg == u"DELIMITER"sv) return text(list.Delimiter());
    if (seg == u"COUNT"sv) return Value::Integer(list.Count());
    if (seg == u"NAME"sv || seg == u"VALUE"sv) {
        if (rest.empty())
            raiseScript(seg == u"NAME"sv ? u"Parameter missing after Item.Name"
                                         : u"Parameter missing after Item.Value");
        // The index is the next segment: "VALUE.3" reads the value at index 3. The list itself
        // decides what an index out of range does.
        int32_t i = textToInteger(nextSegment(rest));
        return text(seg == u"NAME"sv ? list.NameAt(i) : list.ValueAt(i));
    }
    // A missing item reads as an empty String, whereas a missing header in headerRead gives a
    // default Value.
    return text(list.Find(all).value_or(std::u16string()));
}

// Serves requests and responses alike, for the words that requestRead and responseRead do not
// handle themselves.
Value headerRead(IKwHttpMessage& msg, std::u16string_view rest) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg.empty()) raiseScript(u"Missing parameter");
    if (seg == u"COOKIE"sv) return rest.empty() ? text(msg.Cookies().Text()) : listRead(msg.Cookies(), rest);
    if (seg == u"CONTENTTYPE"sv) return textOrNull(msg.ContentType());
    if (seg == u"CONTENTLENGTH"sv) {
        int64_t n = msg.ContentLength();
        // A length of zero is reported as a default Value, not as the number 0.
        return n == 0 ? Value() : Value::LargeInt(n);
    }
    if (seg == u"HEADER"sv) {
        IKwNameValueList& h = msg.Headers();
        // Taken before nextSegment cuts rest, so the lookup below gets the full header name even
        // if it has dots.
        std::u16string_view name = rest;
        std::u16string_view sub = nextSegment(rest);
        if (sub.empty() || sub == u"TEXT"sv) return text(h.Text());
        if (sub == u"COUNT"sv) return Value::Integer(h.Count());
        if (sub == u"NAME"sv || sub == u"VALUE"sv) {
            if (rest.empty())
                raiseScript(sub == u"NAME"sv ? u"Missing item index for \"HEADER.NAME\""
                                             : u"Missing item index for \"HEADER.VALUE\"");
            int32_t i = textToInteger(nextSegment(rest));
            return text(sub == u"NAME"sv ? h.NameAt(i) : h.ValueAt(i));
        }
        // The explicit HEADER form also reaches headers whose names are claimed as words above,
        // such as "HEADER.COOKIE".
        auto v = h.Find(name);
        return v ? text(*v) : Value();
    }
    // Anything else is taken as a header name, so "REQUEST.ACCEPT" looks up the header "ACCEPT".
    auto v = msg.Headers().Find(all);
    return v ? text(*v) : Value();
}

// The request's own fields come first, then its lists and info, and last the headers. A header
// sharing a name with one of these words must be read through HEADER.
Value requestRead(RunContext& ctx, IKwRequest& req, std::u16string_view rest) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg == u"METHOD"sv) return text(req.GetText(KwRequestText::Method));
    if (seg == u"FILENAME"sv) return text(req.GetText(KwRequestText::FileName));
    if (seg == u"URI"sv) return text(req.GetText(KwRequestText::Uri));
    if (seg == u"URL"sv) return text(req.GetText(KwRequestText::Url));
    // This and the next three texts give a default Value when empty, while the four above give an
    // empty String.
    if (seg == u"HOST"sv) return textOrNull(req.GetText(KwRequestText::Host));
    if (seg == u"AGENT"sv) return textOrNull(req.GetText(KwRequestText::Agent));
    if (seg == u"REFERER"sv) return textOrNull(req.GetText(KwRequestText::Referer));
    if (seg == u"FORWARDEDFOR"sv) return textOrNull(req.GetText(KwRequestText::ForwardedFor));
    if (seg == u"CLOSE"sv) return Value::Boolean(req.Close());
    if (seg == u"QUERY"sv) return listRead(req.Query(), rest);
    if (seg == u"PARAMS"sv) return listRead(req.Params(), rest);
    // Info is a Value that may have inner structure: it is returned whole without a further path,
    // otherwise readPath descends into it.
    if (seg == u"INFO"sv) return rest.empty() ? req.Info() : readPath(ctx, req.Info(), rest);
    // Passes the uncut path, since headerRead has to see the first segment again.
    return headerRead(req, all);
}

Value responseRead(IKwResponse& res, std::u16string_view rest) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg == u"STATUS"sv) {
        std::u16string_view sub = nextSegment(rest);
        // The bare status joins code and text with a blank, as in "404 Not Found", the same form
        // responseWrite accepts.
        if (sub.empty()) return text(intToText(res.StatusCode()) + u" " + res.StatusText());
        if (sub == u"CODE"sv) return Value::Integer(res.StatusCode());
        if (sub == u"TEXT"sv) return text(res.StatusText());
        raiseScript(u"Can not read \"RESPONSE.STATUS." + str(sub) + u"\"");
    }
    if (seg == u"STATUSCODE"sv) return Value::Integer(res.StatusCode());
    if (seg == u"STATUSTEXT"sv) return text(res.StatusText());
    return headerRead(res, all);
}

// Shared by both ends of the connection; count has a meaning for CLIENT alone, so the SERVER call
// passes 0.
Value peerRead(std::u16string_view word, std::u16string_view rest, const std::u16string& addr, int port, int count) {
    if (rest.empty()) return text(addr + u":" + intToText(port));
    if (rest == u"IP"sv || rest == u"ADDR"sv || rest == u"ADDRESS"sv) return text(addr);
    // The port is returned as a String, unlike the connection count below, which is an Integer.
    if (rest == u"PORT"sv) return text(intToText(port));
    if (word == u"CLIENT"sv && rest == u"COUNT"sv) return Value::Integer(count);
    raiseScript(u"Unsupported function: \"" + str(word) + u"." + str(rest) + u"\"");
}

// Handles the fixed words first; whatever remains is the path of a session variable. A variable
// named like a fixed word can therefore not be read through this path.
Value sessionRead(RunContext& ctx, IKwConnection& c, std::u16string_view rest) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    // May be null when no session is current. The pointer is fetched once, before any command
    // below runs, so code that changes the session must ask the connection again.
    IKwSession* s = c.CurrentSession();
    if (seg == u"ID"sv) return s ? text(s->Id()) : Value();
    if (seg == u"COUNT"sv) {
        // The counts cover the connection's sessions as a whole and need no current session.
        if (rest.empty() || rest == u"TOTAL"sv) return Value::Integer(c.SessionCount());
        if (rest == u"LOCKED"sv) return Value::Integer(c.LockedSessionCount());
        if (rest == u"UNLOCKED"sv) return Value::Integer(c.UnlockedSessionCount());
        raiseScript(u"Invalid parameter for SESSION.COUNT ... \"" + str(rest) + u"\"");
    }
    if (seg == u"OPEN"sv) {
        KwSessionLock lock;
        // Several words select the same lock; opening without a parameter uses FwdLock. An unknown
        // word raises before OpenSession is reached, so lock is set whenever the call is made.
        if (rest.empty() || rest == u"PRIVATE"sv || rest == u"FWDLOCK"sv) lock = KwSessionLock::FwdLock;
        else if (rest == u"PUBLIC"sv || rest == u"NOLOCK"sv) lock = KwSessionLock::NoLock;
        else if (rest == u"IPLOCK"sv) lock = KwSessionLock::IPLock;
        else if (rest == u"STRONG"sv || rest == u"SECURE"sv || rest == u"IPWNDLOCK"sv) lock = KwSessionLock::IPFwdLock;
        else raiseScript(u"Can not Open a Session with parameter \"" + str(rest) + u"\"");
        c.OpenSession(lock);
        return Value();
    }
    if (seg == u"UNLOCK"sv) {
        c.UnlockSession();
        return Value();
    }
    // Without a parameter this only tells whether a session is current. With one, FindSession is
    // tried on the id, the same call the LOCK loop uses to obtain a session.
    if (seg == u"FIND"sv) return Value::Boolean(rest.empty() ? s != nullptr : c.FindSession(rest));
    if (seg == u"HAVE"sv) return Value::Boolean(rest.empty() ? s != nullptr : c.HaveSession(rest));
    if (seg == u"LOCK"sv) {
        // LOCK without an id does not wait; it reports whether a session is already current.
        if (rest.empty()) return Value::Boolean(s != nullptr);
        // Waits while another connection holds the session, in 10 ms steps, until it is
        // ours, it disappears, or the run's time limit passes.
        while (!c.FindSession(rest)) {
            // Separates a session that is busy from one that is gone: waiting for the latter would
            // not end before the time limit.
            if (!c.HaveSession(rest)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Checked after each pause, so a session held by another connection cannot keep the
            // script waiting without bound.
            checkTimeLimit(ctx);
        }
        // Asks the connection again because s dates from before the wait. The result is false when
        // the loop ended because the session disappeared.
        return Value::Boolean(c.CurrentSession() != nullptr);
    }
    if (seg == u"CLOSE"sv) {
        c.CloseSession(rest);
        return Value();
    }
    if (seg == u"KEEPALIVE"sv) return s ? Value::Integer(s->KeepAlive()) : Value();
    if (seg == u"EXPIRETIME"sv) return s ? Value::DateTime(s->ExpireTime()) : Value();
    // Zero stands for no final expiry and reads as a default Value rather than as a date.
    if (seg == u"FINALEXPIRE"sv) return s && s->FinalExpire() != 0 ? Value::DateTime(s->FinalExpire()) : Value();
    // Reading a variable without a session is not an error, but writing one in sessionWrite is.
    if (!s) return Value();
    // The uncut path goes on, so the first segment names the variable and later ones lead into it.
    return readPath(ctx, s->Variables(), all);
}

// ---- writing ---------------------------------------------------------------------------

[[noreturn]] void notAssigned() { raiseScript(u"Error assigning data to variable"); }

// Mirrors listRead word for word, except that the count is refused because it follows from the
// items.
void listWrite(IKwNameValueList& list, std::u16string_view rest, const Value& v) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    // Replaces the content of the list as one text instead of adding to it.
    if (seg.empty() || seg == u"TEXT"sv) return list.SetText(v.GetString());
    if (seg == u"DELIMITER"sv) return list.SetDelimiter(v.GetString());
    if (seg == u"COUNT"sv) raiseScript(u"Can not assign to \".Count\"");
    if (seg == u"NAME"sv || seg == u"VALUE"sv) {
        if (rest.empty())
            raiseScript(seg == u"NAME"sv ? u"Parameter missing after \"Item.Name\""
                                         : u"Parameter missing after \"Item.Value\"");
        int32_t i = textToInteger(nextSegment(rest));
        if (seg == u"NAME"sv) list.SetNameAt(i, v.GetString());
        else list.SetValueAt(i, v.GetString());
        return;
    }
    // Stores under the full remaining path, dots included, so that listRead finds the item under
    // the same name.
    list.Set(all, v.GetString());
}

// The writing counterpart of headerRead, with the same words in the same order; keep the two in
// step, or a value could be written to one place and read from another.
void headerWrite(IKwHttpMessage& msg, std::u16string_view rest, const Value& v) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg.empty()) raiseScript(u"Missing parameter");
    if (seg == u"COOKIE"sv) {
        if (rest.empty()) return msg.Cookies().SetText(v.GetString());
        return listWrite(msg.Cookies(), rest, v);
    }
    if (seg == u"CONTENTTYPE"sv) return msg.SetContentType(v.GetString());
    if (seg == u"CONTENTLENGTH"sv) return msg.SetContentLength(v.GetLargeInt());
    if (seg == u"HEADER"sv) {
        IKwNameValueList& h = msg.Headers();
        // Saved before the cut for the same reason as in headerRead: the header is set under its
        // full name.
        std::u16string_view name = rest;
        std::u16string_view sub = nextSegment(rest);
        if (sub.empty() || sub == u"TEXT"sv) return h.SetText(v.GetString());
        if (sub == u"COUNT"sv) raiseScript(u"Can not assign to \"Header.Count\"");
        if (sub == u"NAME"sv || sub == u"VALUE"sv) {
            if (rest.empty())
                raiseScript(sub == u"NAME"sv ? u"Missing item index for \"HEADER.NAME\""
                                             : u"Missing item index for \"HEADER.VALUE\"");
            int32_t i = textToInteger(nextSegment(rest));
            if (sub == u"NAME"sv) h.SetNameAt(i, v.GetString());
            else h.SetValueAt(i, v.GetString());
            return;
        }
        return h.Set(name, v.GetString());
    }
    // A word with no meaning of its own sets a header, so a misspelt field name creates or changes
    // a header instead of raising an error.
    msg.Headers().Set(all, v.GetString());
}

void requestWrite(RunContext& ctx, IKwRequest& req, std::u16string_view rest, const Value& v) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    // Maps the words that are plain request texts to their fields. URL is left out on purpose of
    // the error below, which refuses it, while URI can be assigned.
    static const struct {
        std::u16string_view word;
        KwRequestText field;
    } kTexts[] = {{u"METHOD", KwRequestText::Method},   {u"FILENAME", KwRequestText::FileName},
                  {u"HOST", KwRequestText::Host},       {u"AGENT", KwRequestText::Agent},
                  {u"REFERER", KwRequestText::Referer}, {u"FORWARDEDFOR", KwRequestText::ForwardedFor},
                  {u"URI", KwRequestText::Uri}};
    for (const auto& t : kTexts)
        if (seg == t.word) return req.SetText(t.field, v.GetString());
    if (seg == u"CLOSE"sv) return req.SetClose(v.GetBoolean());
    if (seg == u"URL"sv) raiseScript(u"Can not assign to \"REQUEST.URL\"");
    if (seg == u"QUERY"sv) return listWrite(req.Query(), rest, v);
    if (seg == u"PARAMS"sv) return listWrite(req.Params(), rest, v);
    if (seg == u"INFO"sv) {
        // Info cannot be replaced as a whole; a path to a part inside it is required.
        if (rest.empty()) notAssigned();
        return writePath(ctx, req.Info(), rest, v);
    }
    // The full path is handed on, so words not matched above get their meaning in headerWrite.
    headerWrite(req, all, v);
}

void responseWrite(IKwResponse& res, std::u16string_view rest, const Value& v) {
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg == u"STATUS"sv) {
        if (rest.empty()) {
            // Splits one text into code and reason: "404 Not Found" has three leading digits,
            // giving code 404 and text "Not Found". With "404" alone the status text is set to an
            // empty text.
            std::u16string t = v.GetString();
            size_t digits = 0;
            while (digits < t.size() && t[digits] >= u'0' && t[digits] <= u'9') ++digits;
            // Raised before either setter runs, so a text without a leading code leaves the
            // response unchanged.
            if (digits == 0) raiseScript(u"Status code required before Status Text");
            res.SetStatusCode(textToInteger(std::u16string_view(t).substr(0, digits)));
            // The bounds b and e close in on the text from both sides, dropping blanks and tabs;
            // the test e > b stops them from crossing when nothing but blanks follows the code.
            size_t b = digits, e = t.size();
            while (b < e && (t[b] == u' ' || t[b] == u'\t')) ++b;
            while (e > b && (t[e - 1] == u' ' || t[e - 1] == u'\t')) --e;
            return res.SetStatusText(std::u16string_view(t).substr(b, e - b));
        }
        // Compares the whole remainder, not one segment, so a longer path such as "STATUS.CODE.X"
        // ends in the assignment error.
        if (rest == u"CODE"sv) return res.SetStatusCode(v.GetInteger());
        if (rest == u"TEXT"sv) return res.SetStatusText(v.GetString());
        notAssigned();
    }
    if (seg == u"STATUSCODE"sv) return res.SetStatusCode(v.GetInteger());
    if (seg == u"STATUSTEXT"sv) return res.SetStatusText(v.GetString());
    headerWrite(res, all, v);
}

void sessionWrite(RunContext& ctx, IKwConnection& c, std::u16string_view restAsWritten, const Value& v) {
    // Folds the path to upper case for the comparisons. The views below point into this string, so
    // it must stay alive until the function returns.
    std::u16string upper = asciiUpper(restAsWritten);
    std::u16string_view rest = upper;
    std::u16string_view all = rest;
    std::u16string_view seg = nextSegment(rest);
    if (seg == u"ID"sv) {
        // Assigning an id selects a session instead of renaming the current one. The outcome is
        // not reported here; a script can test it by reading SESSION.ID or SESSION.FIND.
        c.FindSession(v.GetString());
        return;
    }
    // Refused before the session is looked up, so these words give this message whether or not a
    // session is current.
    if (seg == u"OPEN"sv || seg == u"FIND"sv || seg == u"HAVE"sv || seg == u"CLOSE"sv || seg == u"EXPIRETIME"sv)
        raiseScript(u"Can not assign to \"SESSION." + str(seg) + u"\"");
    IKwSession* s = c.CurrentSession();
    // Everything from here on changes the session itself, so a current one is required. Selecting
    // by id above is exempt, as it is a way to get one.
    if (!s) raiseScript(u"No session locked, can not set \"SESSION." + str(all) + u"\"");
    if (seg == u"KEEPALIVE"sv) return s->SetKeepAlive(v.GetInteger());
    if (seg == u"FINALEXPIRE"sv) return s->SetFinalExpire(v.GetDateTime());
    writePath(ctx, s->Variables(), all, v);
}

}  // namespace

// The words are matched exactly and in upper case, so the caller must pass both the word and the
// path already folded.
Value readNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view upperRest) {
    // A run without a connection has no sender; this test must come before the dereference below.
    if (!ctx.sender) raiseScript(u"No connection object, can not access \"-" + str(word) + u"\"");
    IKwConnection& c = *ctx.sender;
    if (word == u"REQUEST"sv) return requestRead(ctx, c.Request(), upperRest);
    if (word == u"RESPONSE"sv) return responseRead(c.Response(), upperRest);
    // QUERY and INPUT are short forms: they reach the same lists as REQUEST.QUERY and
    // REQUEST.PARAMS.
    if (word == u"QUERY"sv) return listRead(c.Request().Query(), upperRest);
    if (word == u"INPUT"sv) return listRead(c.Request().Params(), upperRest);
    if (word == u"CLIENT"sv) return peerRead(word, upperRest, c.PeerAddress(), c.PeerPort(), c.OpenConnectionCount());
    if (word == u"SERVER"sv) return peerRead(word, upperRest, c.LocalAddress(), c.LocalPort(), 0);
    if (word == u"SESSION"sv) return sessionRead(ctx, c, upperRest);
    raiseScript(u"Unable to read variable \"-" + str(word) + u"\"");
}

// Offers fewer words than readNamespace: CLIENT and SERVER describe the two ends of the connection
// and cannot be assigned, so they reach the error at the end.
void writeNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view rest, const Value& v) {
    if (!ctx.sender) raiseScript(u"Connection unassigned, can not access \"-" + str(word) + u"\"");
    IKwConnection& c = *ctx.sender;
    if (word == u"REQUEST"sv) return requestWrite(ctx, c.Request(), rest, v);
    if (word == u"RESPONSE"sv) return responseWrite(c.Response(), rest, v);
    if (word == u"QUERY"sv) return listWrite(c.Request().Query(), rest, v);
    if (word == u"INPUT"sv) return listWrite(c.Request().Params(), rest, v);
    // The path may arrive in any case here, because sessionWrite folds it itself.
    if (word == u"SESSION"sv) return sessionWrite(ctx, c, rest, v);
    raiseScript(u"Unknown variabe \"-" + str(word) + u"\"");
}

}  // namespace kw::script
