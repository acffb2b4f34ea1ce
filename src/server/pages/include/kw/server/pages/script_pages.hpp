// The script provider's data handler: everything a request that the script
// provider accepted goes through once it is complete.
//
//   body        GET: into the query list; uploads: parsed as multipart form;
//               otherwise into the parameter list (URL-encoded, multipart, or
//               the raw body as one item)
//   access log  group "Response" (not for info and restart)
//   dispatch    health, info, restart, upfile, upfile2, upcache, upfiles, or a
//               script page under www/ask run with the hosts' limits
//   result      the output text T, or the result record R as JSON when T is
//               blank; "ES:" errors become R.msg, "ER:" errors the whole body
//   finishing   left to FinishScriptResponse (content type, gzip, redirect,
//               identification and cross-origin headers)
//
// Runs on a worker thread of the listener (never an I/O thread): a page may
// sleep or wait for as long as its time limit allows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kw/host/server_config.hpp"
#include "kw/server/http/http_message.hpp"
#include "kw/server/metrics/server_metrics.hpp"
#include "kw/server/multipart/form_data.hpp"
#include "kw/server/pages/page_runs.hpp"
#include "kw/server/pages/script_runtime.hpp"
#include "kw/server/pages/script_target_cache.hpp"
#include "kw/server/response/script_provider.hpp"
#include "kw/server/response/script_response.hpp"
#include "kw/server/sessions/session_list.hpp"
#include "kw/server/sessions/session_store.hpp"

namespace kw::server {

struct PageServices {
    kw::script::TKwFunctionGroup* functions = nullptr;  // FGroup, filled before the first request
    RoutingConfig routing;
    std::vector<std::u16string> redirects;  // [Redirect] lines
    std::u16string uploadLine = u"/upload=.\\upload";
    std::vector<std::u16string> hostLines;       // host list (with "/cache=.\cache")
    std::vector<std::u16string> trustedProxies;  // [TrustedProxies]
    bool gzip = false;
    bool jsOrigin = false;
    std::string serverCaption = "brix";
    std::string serverVer = "3.0";
    std::chrono::system_clock::time_point startTime = std::chrono::system_clock::now();
    std::uint16_t localPort = 0;
    std::string localAddress = "0.0.0.0";

    SessionStore* sessions = nullptr;               // required
    SessionList* sessionList = nullptr;             // for /info; may be null
    std::function<std::int64_t()> openConnections;  // may be empty
    std::function<std::uint16_t()> sslPort;         // for /info: 0 or empty when off
    std::function<std::int64_t()> bytesIn, bytesOut;
    std::function<bool()> restartPending;  // AF
    std::function<void()> requestRestart;  // /restart with the right token
    // Where every page run is registered while it runs (the stop sequence cancels
    // those still going after the grace); null: runs are not registered.
    std::shared_ptr<PageRuns> runs;
    bool stopOnDisconnect = false;  // [Srv] StopOnDisconnect: cancel a page whose client has gone
    std::uint64_t maxScriptMemory = kDefaultMaxScriptMemory;  // [Srv] MaxScriptMemory: each page run's budget
    metrics::ServerMetrics* metrics = nullptr;                // page runs are counted here; may be null
};

// An upload's multipart body parsed piece by piece while it arrives, so that
// memory stays bounded whatever its size (the parts go to the form's spool).
class StreamedForm : public BodyStream {
public:
    explicit StreamedForm(std::string boundary);
    // The next piece of the body. A malformed piece refuses the form; later
    // pieces are ignored.
    void feed(std::string_view piece) noexcept override;
    // The complete form, or null when the body was malformed or truncated.
    std::unique_ptr<kw::server::multipart::FormData> finish() noexcept;

private:
    std::unique_ptr<kw::server::multipart::FormData> form_;
};

class ScriptPages {
public:
    // Registers Include in services.functions; the destructor detaches it
    // again (a later call then fails with the registry's missing-handler error).
    explicit ScriptPages(PageServices services);
    ~ScriptPages();
    ScriptPages(const ScriptPages&) = delete;
    ScriptPages& operator=(const ScriptPages&) = delete;

    // For a request whose body is to be parsed as it arrives (a multipart body
    // sent to an upload endpoint): the parser to feed; null otherwise, when the
    // body is collected whole. Needs only the request line and headers.
    // fileName: the request file name the provider's check settled on.
    std::unique_ptr<StreamedForm> startBody(const HttpRequest& head, std::string_view fileName) const;

    // TDM::KwDPDataReceived for a complete request, with the file name of the
    // provider's check. streamed: the body's parser when startBody gave one and
    // the listener fed it (request.body is then not used). client: raised when
    // the client goes meanwhile (with stopOnDisconnect the page run is cancelled).
    ScriptResponseDraft answer(HttpRequest& request, std::string_view fileName, StreamedForm* streamed,
                               ClientSignal* client = nullptr);

    // The same for a request that did not come through the provider's check:
    // the file name is routed here.
    std::unique_ptr<StreamedForm> startBody(const HttpRequest& head) const;
    ScriptResponseDraft answer(HttpRequest& request, StreamedForm* streamed = nullptr);

    ScriptRuntime& runtime() { return runtime_; }
    const PageServices& services() const { return services_; }
    // The server-wide switches every answer is finished with (gzip, jsOrigin,
    // caption, version).
    const ScriptResponseDraft& responseSettings() const { return settings_; }

private:
    struct Exchange;
    std::string routedFileName(const HttpRequest& request) const;
    void runPage(Exchange& ex);
    void runEndpoint(Exchange& ex, DispatchTarget target);

    PageServices services_;
    ScriptResponseDraft settings_;
    ScriptRuntime runtime_;
    ScriptTargetCache targets_;
    kw::script::TKwFunction* include_ = nullptr;
};

}  // namespace kw::server
