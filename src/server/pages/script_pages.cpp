/*
 * Turns one HTTP request into a response draft, either by running a script page or by serving a
 * built-in endpoint. startBody may first be called with the request head to get a form that takes
 * an upload piece by piece; answer then finishes that form or parses the buffered body itself. The
 * request's state lives in an Exchange, where runPage and runEndpoint leave their outcome as a
 * result record, a text or both. answer prefers the text, adds the script's status and headers,
 * and looks for a host redirect last. The settings, script runtime and target cache are shared by
 * the requests of one ScriptPages.
 */
#include "kw/server/pages/script_pages.hpp"

#include <optional>

#include "kw/host/event_log.hpp"
#include "kw/host/server_config.hpp"
#include "kw/regex/regex.hpp"
#include "kw/server/endpoints/info_report.hpp"
#include "kw/server/endpoints/result_record.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/server/endpoints/uploads.hpp"
#include "kw/server/pages/form_body.hpp"
#include "kw/server/pages/include_function.hpp"
#include "kw/server/pages/page_connection.hpp"
#include "kw/server/pages/page_run_count.hpp"
#include "kw/server/response/script_provider.hpp"
#include "kw/server/routing/client_address.hpp"
#include "kw/server/sessions/request_session.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace mp = kw::server::multipart;
using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;
using kw::values::Value;

namespace {

// Searched in the first path segment as whole words: "upfile.txt" matches, "upfiles9" does not.
constexpr char16_t kUploadWords[] = u"\\b(upfile|upfile2|upcache|upfiles)\\b";
// Requests with these words get no access log line. That line copies the whole target, which for a
// restart includes the rtt token.
constexpr char16_t kUnloggedWords[] = u"\\b(restart|info)\\b";

std::u16string stripSchemes(std::u16string s) {
    for (std::u16string_view scheme : {std::u16string_view(u"https://"), std::u16string_view(u"http://")}) {
        std::size_t pos;
        while ((pos = s.find(scheme)) != std::u16string::npos) s.erase(pos, scheme.size());
    }
    return s;
}

// A message on one log line: each line break (CR, LF or CR LF) becomes one blank.
std::u16string oneLine(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// One page run: its scope, registered with the server's page runs and cancelled
// when the client goes (when asked to) for as long as the run lasts. What the run
// holds is released before it leaves the list, so a stop that waits for the list
// to empty finds everything released.
struct PageRun {
    // Declared before entry and so destroyed after it: the run leaves the list while its scope
    // still exists, and cancelAll cannot meet a dead one.
    kw::script::RunScope scope;
    PageRuns::Entry entry;
    ClientSignal* client;

    PageRun(PageRuns* runs, ClientSignal* client, std::uint64_t memoryBudget)
        : entry(runs ? runs->enter(scope) : PageRuns::Entry{}), client(client) {
        scope.setMemoryBudget(memoryBudget);
        // The callback holds this object's address, which is why a PageRun cannot be copied and
        // why the destructor takes the callback back.
        if (client) client->onRaise([this] { scope.cancel(); });
    }
    ~PageRun() {
        // Cleared first, so that a client leaving now no longer reaches a scope that is being
        // taken down.
        if (client) client->onRaise({});
        scope.releaseAll();
    }
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;
};

}  // namespace

// The state of one request while it is handled.
struct ScriptPages::Exchange {
    HttpRequest& http;
    // Must stay declared ahead of segment0 and request, because both are initialised from this
    // member.
    std::string fileName;  // after the root switch
    std::string segment0;
    std::u16string client;  // client address
    std::u16string host;
    std::u16string scriptFolder;
    // The record sent as the JSON envelope when t is blank.
    Value r = newResultRecord();
    // The text answer; when it is not blank it is sent in place of r.
    std::u16string t;
    PageRequest request;
    PageResponse response;
    RequestSession sessions;
    // Null also when the body was refused, so users of the form have to allow for that.
    std::unique_ptr<mp::FormData> form;  // the multipart body, when it parsed
    bool uploadPath = false;
    ClientSignal* clientSignal = nullptr;  // raised when the client has gone

    // The parameter client hides the member of that name in the initialisers: sessions gets the
    // UTF-8 address, while the member keeps the UTF-16 one.
    Exchange(HttpRequest& http, std::string_view file, std::string client, SessionStore& store)
        : http(http),
          fileName(file),
          segment0(firstPathSegment(fileName)),
          client(utf8ToUtf16(client)),
          host(utf8ToUtf16(http.headers.get("Host"))),
          request(http, fileName),
          sessions(store, SessionRequester{client, std::string(http.headers.get("X-Forwarded-For"))}) {}
};

// Fills settings_ once as the template that each draft is copied from.
ScriptPages::ScriptPages(PageServices services) : services_(std::move(services)) {
    settings_.gzipSetting = services_.gzip;
    settings_.jsOrigin = services_.jsOrigin;
    settings_.serverCaption = services_.serverCaption;
    settings_.serverVer = services_.serverVer;
    runtime_.functions = services_.functions;
    runtime_.routing = services_.routing;
    // The handler keeps the address of runtime_, so this object must stay where it is until the
    // destructor has withdrawn it.
    if (services_.functions) include_ = &registerInclude(*services_.functions, runtime_);
}

ScriptPages::~ScriptPages() {
    if (!include_) return;
    // Another ScriptPages on the same function group may have put its own runtime in since; its
    // handler must not be removed.
    if (include_->NativeHandler().state == &runtime_) include_->SetNativeHandler({});  // still ours
}

StreamedForm::StreamedForm(std::string boundary) : form_(std::make_unique<mp::FormData>(std::move(boundary))) {}

// After a failure form_ is null and the remaining pieces are dropped without a word. The caller
// can go on reading the body to its end, and finish then reports the refusal as null.
void StreamedForm::feed(std::string_view piece) noexcept {
    if (!form_) return;
    try {
        form_->feed(piece);
    } catch (const std::exception&) {
        form_.reset();  // refused (or the spool failed): nothing of it is used
    }
}

// Hands the form over, so a second call gives null just as a refused body does.
std::unique_ptr<mp::FormData> StreamedForm::finish() noexcept {
    if (!form_) return nullptr;
    try {
        form_->finish();
    } catch (const std::exception&) {
        form_.reset();
    }
    return std::move(form_);
}

// Serves the overloads of startBody and answer that are given no file name, so that both work from
// the same one.
std::string ScriptPages::routedFileName(const HttpRequest& request) const {
    // Only the root switch matters here: no peer, so no black-list search.
    return KwDPCheckRequest(services_.routing, false, u"", request.path).fileName;
}

std::unique_ptr<StreamedForm> ScriptPages::startBody(const HttpRequest& head) const {
    return startBody(head, routedFileName(head));
}

ScriptResponseDraft ScriptPages::answer(HttpRequest& http, StreamedForm* streamed) {
    return answer(http, routedFileName(http), streamed);
}

// Null means that the body is not streamed: answer then expects all of it in http.body. Only
// upload paths with a multipart boundary qualify, as other forms end up as request parameters
// anyway.
std::unique_ptr<StreamedForm> ScriptPages::startBody(const HttpRequest& head, std::string_view fileName) const {
    if (head.method == "GET") return nullptr;
    if (!regex::search(kUploadWords, utf8ToUtf16(firstPathSegment(fileName)))) return nullptr;
    auto boundary = mp::formDataBoundary(head.headers.get("Content-Type"));
    if (!boundary) return nullptr;
    return std::make_unique<StreamedForm>(std::move(*boundary));
}

ScriptResponseDraft ScriptPages::answer(HttpRequest& http, std::string_view fileName, StreamedForm* streamed,
                                        ClientSignal* clientSignal) {
    // Comes before the body, the log and the sessions are touched, so a request that arrives
    // during a pending restart has no effect here.
    if (services_.restartPending && services_.restartPending()) return defaultJsonErrorDraft(http, settings_);

    std::string client = clientAddress(http.headerText(), http.peerAddress, services_.trustedProxies);
    Exchange ex(http, fileName, client, *services_.sessions);
    ex.clientSignal = clientSignal;
    std::u16string seg0 = utf8ToUtf16(ex.segment0);
    ex.uploadPath = regex::search(kUploadWords, seg0);

    // Body.
    if (streamed) {
        // With a streamed form http.body is not looked at, whatever the method.
        ex.form = streamed->finish();
    } else if (http.method == "GET") {
        // Parameters in a GET body join those from the URL, so a script finds both in the query
        // list.
        appendUrlEncoded(ex.request.query(), http.body);
    } else {
        std::string contentType(http.headers.get("Content-Type"));
        BodyKind kind = bodyKindOf(contentType);
        if (kind == BodyKind::Multipart) {
            // The boundary is used without a test, so bodyKindOf may answer Multipart only for a
            // type in which formDataBoundary finds one.
            ex.form = std::make_unique<mp::FormData>(*mp::formDataBoundary(contentType));
            try {
                ex.form->feed(http.body);
                ex.form->finish();
                // The parts are in the spool now (a temporary file past 2 MiB).
                std::string().swap(http.body);
                // On an upload path the parts stay in the form for runUpload; copying them into
                // the parameters would bring whole files into memory as text.
                if (!ex.uploadPath) appendFormParts(ex.request.params(), *ex.form);
            } catch (const mp::MultipartError&) {
                ex.form.reset();  // refused: nothing of it is used or written
            }
        } else if (!ex.uploadPath) {
            appendBody(ex.request.params(), kind, http.body);
        }
    }

    // Access log.
    if (fileLogging() && !regex::search(kUnloggedWords, seg0)) {
        // Written before dispatch, so a request whose script fails or runs on for long is already
        // on record.
        XLog(u"RESPONSE: " + ex.client + u" > " + ex.host + u" \"" + utf8ToUtf16(http.method) + u" " +
                 utf8ToUtf16(http.target) + u"\" REF \"" + utf8ToUtf16(http.headers.get("Referer")) + u"\" AGENT \"" +
                 utf8ToUtf16(http.headers.get("User-Agent")) + u"\"",
             u"Response");
    }

    ex.scriptFolder = runtime_.scriptFolderFor(ex.host);
    DispatchTarget target = dispatchHandler(ex.fileName);
    if (target == DispatchTarget::ScriptPage) runPage(ex);
    else runEndpoint(ex, target);

    // Finishing. The envelope is sent only when the text is blank.
    ScriptResponseDraft draft = settings_;
    draft.textChecked = true;
    // A page that prints only blanks counts as having no text, and its client gets the envelope
    // with result and msg.
    if (isBlankText(ex.t)) draft.envelopeJson = resultEnvelope(ex.r);
    else draft.text = utf16ToUtf8(ex.t);
    draft.segment0 = ex.segment0;
    draft.method = http.method;
    // Read back from the request and not from ex.fileName, because runPage stores the resolved
    // name there and a script may have changed it since.
    draft.requestPath = utf16ToUtf8(ex.request.GetText(kw::script::KwRequestText::FileName));
    draft.status = ex.response.StatusCode();
    draft.reason = utf16ToUtf8(ex.response.StatusText());
    draft.headers = ex.response.wireHeaders();
    if (http.method == "GET") {
        for (const auto& line : services_.redirects) {
            // A line's name is a pattern for the host and its value is the target. The first line
            // that matches and leads elsewhere wins.
            if (!regex::search(lineName(line), ex.host)) continue;
            std::u16string value = lineValue(line);
            if (ex.host != stripSchemes(value)) {
                draft.redirectTo = utf16ToUtf8(value);
                break;
            }
        }
    }
    return draft;
}

// Resolves the file name, runs the script and sorts the outcome into ex.r and ex.t. Failures of
// the run end in the catch block, so answer can always go on to build a draft from them.
void ScriptPages::runPage(Exchange& ex) {
    ResolvedScript resolved = targets_.resolve(services_.routing, ex.scriptFolder, ex.fileName);
    const ScriptTarget& target = resolved.location->target;
    ex.request.SetText(kw::script::KwRequestText::FileName, utf8ToUtf16(target.fileName));
    // Parameters taken from a pseudo-static name replace a query item of the same name instead of
    // standing beside it.
    for (const auto& [name, value] : target.queryParams) ex.request.query().Set(name, value);
    // Nothing was resolved: the record stays as it was created, and answer sends it as the
    // envelope.
    if (!target.found) return;
    const std::u16string& file = target.scriptFile;
    const std::filesystem::path& diskPath = resolved.location->diskPath;
    const std::optional<FileIdentity>& identity = resolved.identity;
    // A name was resolved, but there is no regular file behind it.
    if (!identity) {
        setResultText(ex.r, u"result", u"error");
        setResultText(ex.r, u"msg", u"response file not found");
        wLog(u"IP " + ex.client + u" Execute " + file + u" Failed, the file does not exist. ");
        return;
    }
    PageEndpoint endpoint{ex.http.peerAddress, ex.http.peerPort, services_.localAddress, services_.localPort,
                          [this] { return services_.openConnections ? int(services_.openConnections()) : 0; }};
    // Declared before run, so that what the run holds is released while the connection it ran for
    // still exists.
    PageConnection connection(ex.request, ex.response, ex.sessions, std::move(endpoint));
    PageRunCount count(services_.metrics);
    // Without stopOnDisconnect the run gets no signal and goes on after the client has left.
    PageRun run(services_.runs.get(), services_.stopOnDisconnect ? ex.clientSignal : nullptr,
                services_.maxScriptMemory);
    try {
        std::u16string output = runtime_.runFile(diskPath, *identity, &connection, &run.scope);
        ex.sessions.unlock();  // saved here, so that a failure to save is the page's error
        // Set only after unlock has succeeded; if saving throws, the output is dropped and the
        // error is answered instead.
        ex.t = std::move(output);
        setResultText(ex.r, u"result", u"success");
        setResultText(ex.r, u"msg", u"response file executed successfully");
        wLog(u"IP " + ex.client + u" Execute " + file + u" Success. ");
    } catch (const std::exception& e) {
        std::u16string m = errorText(e);
        setResultText(ex.r, u"result", u"error");
        // The log says what failed and where: the message as raised (with its
        // [row:column] positions) and the script's path. Exit's answer is no failure.
        std::u16string detail = oneLine(m) + u" (" + file + u")";
        // The mark may stand after a position: in "[3:5]ES:no name" it is found at 5, and the
        // message from 8 on is "no name". ES: is looked for first, so a text with both marks
        // counts as a failure.
        if (auto es = m.find(u"ES:"); es != std::u16string::npos) {
            count.failed(m);
            setResultText(ex.r, u"msg", m.substr(es + 3));
        } else if (auto er = m.find(u"ER:"); er != std::u16string::npos) {
            // The script ended itself with an answer: "ER:done" sends "done". The record still
            // says error, but it goes out only if that answer is blank. The run is not counted as
            // failed.
            ex.t = m.substr(er + 3);
            detail.clear();
        } else {
            count.failed(m);
            // Engine and system errors carry neither mark; the client gets the reworked message,
            // while the log line keeps the raw one.
            setResultText(ex.r, u"msg", reworkErrorMessage(m, false));
        }
        wLog(u"IP " + ex.client + u" Execute " + file + u" An error has occurred. " + detail);
    }
}

// Serves the built-in targets. Each case leaves its answer in ex.t or ex.r, and a case that sets
// neither lets the fresh record go out.
void ScriptPages::runEndpoint(Exchange& ex, DispatchTarget target) {
    const std::filesystem::path& root = services_.routing.root;
    switch (target) {
        case DispatchTarget::Health: ex.t = utf8ToUtf16(kHealthBody); return;
        case DispatchTarget::Info: {
            InfoInputs in;
            in.clientAddress = utf16ToUtf8(ex.client);
            // The service callbacks are optional; one that is not set is reported as 0.
            in.connections = services_.openConnections ? services_.openConnections() : 0;
            in.sslPort = services_.sslPort ? services_.sslPort() : 0;
            in.sessions = services_.sessionList ? std::int64_t(services_.sessionList->size()) : 0;
            in.bytesIn = services_.bytesIn ? services_.bytesIn() : 0;
            in.bytesOut = services_.bytesOut ? services_.bytesOut() : 0;
            in.startTime = services_.startTime;
            in.logFailed = std::int64_t(eventLog().failedLines());
            setResultText(ex.r, u"result", u"success");
            setResultField(ex.r, u"msg", buildInfoRecord(in));
            return;
        }
        case DispatchTarget::Restart: {
            std::u16string given = ex.request.query().Find(u"rtt").value_or(u"");
            // A wrong or absent rtt changes nothing, so the client gets the untouched record and
            // no restart is requested.
            if (tokenMatches(given, readRestartToken(root))) {
                ex.t = u"Success";
                if (services_.requestRestart) services_.requestRestart();
            }
            return;
        }
        case DispatchTarget::UpFile:
        case DispatchTarget::UpFile2:
        case DispatchTarget::UpCache:
        case DispatchTarget::UpFiles: {
            UploadSettings st;
            st.root = root;
            st.uploadLine = services_.uploadLine;
            st.hostLines = services_.hostLines;
            // Token and date folder are asked for on each upload, so an upload after midnight does
            // not reuse a folder name kept from the day before.
            st.token = readUploadToken(root);
            st.dateFolder = dateFolderName();
            UploadKind kind = target == DispatchTarget::UpFile    ? UploadKind::UpFile
                              : target == DispatchTarget::UpFile2 ? UploadKind::UpFile2
                              : target == DispatchTarget::UpCache ? UploadKind::UpCache
                                                                  : UploadKind::UpFiles;
            // The form pointer is null when the body was not multipart or was refused; the outcome
            // is written into ex.r.
            runUpload(kind, ex.form.get(), st, ex.r);
            return;
        }
        case DispatchTarget::ScriptPage:
        // answer sends script pages to runPage, so ScriptPage is listed only to complete the
        // switch; None leaves the record as created.
        case DispatchTarget::None: return;
    }
}

}  // namespace kw::server
