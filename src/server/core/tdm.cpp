/*
 * Runs the server module from start to stop. ServiceStart loads the configuration, publishes the
 * shared state, prepares logging, the session store and the file provider, and then opens the HTTP
 * listener. Events flow back into this object: the listener's feed the traffic and answer counts,
 * the store's feed the tracked-session list. ServiceStop takes things down by dependency: listener
 * first, then the store, then the file provider. AF is the restart flag; once it is set, the
 * traffic totals and the session list stand still. A failed port test or listener is logged, and
 * the module stays up without one.
 */
#include "kw/server/core/tdm.hpp"
#include "kw/host/capacity_text.hpp"
#include "kw/host/file_writer.hpp"
#include "kw/host/port_test.hpp"

#include <system_error>

#include "kw/regex/regex.hpp"
#include "kw/server/core/process_info.hpp"
#include "kw/server/core/tls_settings.hpp"
#include "kw/server/files/file_provider.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/server/response/script_provider.hpp"
#include "kw/server/routing/client_address.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

using values::utf16ToUtf8;
using values::utf8ToUtf16;

std::string u8(std::u16string_view s) { return utf16ToUtf8(s); }

// The client address of a request under the trusted-proxy rule.
std::function<std::string(const HttpRequest&)> clientAddressOf(std::vector<std::u16string> trustedProxies) {
    // The closure owns the list, so the function stays valid after the configuration it came from
    // has changed or gone.
    return [trusted = std::move(trustedProxies)](const HttpRequest& r) {
        return clientAddress(r.headerText(), r.peerAddress, trusted);
    };
}

}  // namespace

TDM::TDM(StartOptions options) : options_(std::move(options)) {
    // From here on options_.clock can be called without a check; a caller that supplies its own
    // clock controls the start time.
    if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
}

TDM::~TDM() {
    // Covers an owner that did not call ServiceStop; an object that was never started has nothing
    // to take down.
    if (started_ && !stopped_) ServiceStop();
}

// Element 0 is the program itself, so the mode word is element 1, and the size check keeps a
// shorter list from being read past its end.
bool TDM::updateMode() const { return options_.arguments.size() >= 2 && options_.arguments[1] == "up"; }

// The order matters: captions and configuration are set before the providers that copy them,
// logging before the first notes, and the listener last. In update mode the start ends once the
// state is published, so sessions and http_ are still null and later code must allow for that.
void TDM::ServiceStart() {
    started_ = true;
    // 2-4: settings, counters, version and caption.
    vStartTime = options_.clock();
    // Starting the tick at the start time keeps the first tick from finding a midnight that passed
    // before the server ran.
    lastTick_ = vStartTime;
    config_ = loadServerConfig(options_.root, updateMode() ? ConfigLoad::UpdateMode : ConfigLoad::Normal);
    SafeMode = config_.safeMode;
    vTolalIn = 0;
    vTolalOut = 0;
    ServerCaption = kServerCaption;
    ServerVer = options_.version.empty() ? serverVersion() : options_.version;
    setServiceMode(options_.serviceMode);
    auto state = std::make_shared<ServerState>();
    state->root = options_.root;
    state->config = config_;
    state->serverCaption = ServerCaption;
    state->serverVer = ServerVer;
    // Makes the same choice of port as the listener further down: a port in the start options wins
    // over the configured one. Both places must change together.
    state->instanceId = instanceIdFor(config_, options_.srvPort.empty() ? config_.srvPort : options_.srvPort);
    publishServerState(state);
    if (updateMode()) return;  // 5: the updater copy opens no listener

    // 7: file logging.
    vLog = config_.saveLog;
    if (vLog) {
        LogFacility& log = eventLog();
        log.configure(options_.root, options_.exeName);
        log.setRetentionDays(kLogRetentionDays);
        log.setBufferLimit(kLogBufferLimit);
        log.start();
        setFileLogging(true);
        wLogShow(notes::kLogOn);
        wLogShow(options_.serviceMode ? notes::kServiceMode : notes::kWindowMode);
        wLog(parentProcessNote());
    }
    // 8: switches. The check box writes its state back when it is set.
    CheckBox1 = config_.af;
    // A failed write of the setting is ignored, since the flag in memory already decides for this
    // run.
    if (CheckBox1) {
        try {
            writeAutoRestart(options_.root, true);
        } catch (...) {
        }
        wLogShow(notes::kDailyRestart);
    }
    jsOrigin = config_.jsOrigin;
    gzip = config_.gzip;
    vCallWWW = config_.callWww;
    vStatic = config_.staticPages;
    if (jsOrigin) wLogShow(notes::kJsOrigin);
    if (gzip) wLogShow(notes::kGzip);
    if (vCallWWW) wLogShow(notes::kCallWww);
    if (vStatic) wLogShow(notes::kStatic);

    // 3: the session store; its events keep the tracked-session list.
    SessionStore::Events events;
    // Both handlers capture this, so the store must be gone before the members they touch;
    // ServiceStop resets it for that reason.
    events.opened = [this](const Session& session) {
        KwHttpServer1SessionOpen(session.opener().clientAddress, session.id());
    };
    events.closed = [this](const std::string& id) { KwHttpServer1SessionClose(id); };
    try {
        // events is not moved here, because the fallback in the handler below still needs it if
        // this call throws.
        sessions = makeSessionStore(config_.session, events);
        if (!dynamic_cast<MemorySessionStore*>(sessions.get()))
            wLogShow(u"Sessions are kept in Redis at " + config_.session.address);
    } catch (const std::invalid_argument& e) {
        // The listener stays closed (step 17); the pages still get a store.
        sessionConfigError_ = utf8ToUtf16(e.what());
        sessions = std::make_unique<MemorySessionStore>(std::move(events));
    }

    // 10-14: port, lists, static roots.
    port = options_.srvPort.empty() ? config_.srvPort : options_.srvPort;
    address = options_.srvAddr.empty() ? config_.srvAddr : options_.srvAddr;
    // The provider is process-wide and may hold entries from an earlier start, so each list is
    // cleared before the configured entries are added.
    auto files = GetFileProvider();
    // 16 (done first: the provider resolves relative host folders against the
    // root it is given): the file provider's process-wide values.
    FileProviderSettings fs;
    fs.serverRoot = options_.root.string();
    fs.cacheControl = config_.cacheControl;
    fs.serverCaption = u8(ServerCaption);
    fs.serverVer = u8(ServerVer);
    fs.jsOrigin = jsOrigin;
    fs.clientAddress = clientAddressOf(config_.trustedProxies);
    // With an empty list blackListed stays unset, so no address is converted for nothing.
    if (!config_.blackList.empty()) {
        // Patterns are tried in order and the first match ends the search. The closure holds its
        // own copy of the list, apart from vBlackList, which the stop clears.
        fs.blackListed = [list = config_.blackList](std::string_view client) {
            std::u16string address = utf8ToUtf16(client);
            for (const auto& pattern : list)
                if (regex::search(pattern, address)) return true;
            return false;
        };
    }
    if (vLog) fs.log = [](std::string_view line) { XLog(utf8ToUtf16(line), u""); };
    files->Configure(std::move(fs));

    files->ClearHosts();
    vHost = config_.hosts;  // ends with the cache line
    // Passing an error code keeps a failed directory creation from throwing and ending the start.
    std::error_code ec;
    if (config_.hostsDefaulted) std::filesystem::create_directories(options_.root / "res", ec);
    vScriptDirList = config_.scriptDirs;
    vRedirect = config_.redirects;
    if (!vRedirect.empty()) wLogShow(notes::kRedirect);
    vUpload = config_.upload;
    files->ClearIndexPages();
    vPageList = config_.indexPages;
    for (const auto& page : vPageList) files->AddIndexPage(u8(page));
    files->ClearContentTypes();
    for (const auto& line : config_.contentTypes) files->AddContentType(u8(line));
    vBlackList = config_.blackList;
    if (!vBlackList.empty()) wLogShow(notes::kBlackList);
    std::filesystem::create_directories(options_.root / "cache", ec);
    for (const auto& line : vHost) files->AddHost(u8(line));
    // The shared export folder: the exports of every instance, served under /cache/.
    if (auto shared = settingFolder(options_.root, config_.exportFolder); !shared.empty())
        files->AddSecondRoot(u8(lineName(kCacheHostLine)) + "=" + shared.string());

    // 15: cache cleanup.
    wLogShow(notes::kClearingCache);
    // Runs before the listener opens, so this server answers no request from the cache while it is
    // being emptied.
    CacheCleanup cleanup =
        cleanCacheFolder(options_.root / "cache", settingFolder(options_.root, config_.exportFolder));
    wLogShow(u"Total cleanup " + formatThousands(cleanup.filesDeleted) + u" cache files.");
    if (cleanup.foldersLeft > 0) wLogShow(u"Remove cache dirs failed: " + values::intToText(cleanup.foldersLeft));
    // Uploads that a crash cut short, on file systems without unnamed temporaries.
    std::int64_t leftUploads =
        removeLeftTemporaries(utf16ToUtf8(kw::server::getPath(options_.root, lineValue(vUpload))));
    if (leftUploads > 0) wLogShow(u"Removed " + formatThousands(leftUploads) + u" unfinished upload files.");

    // The hook runs before openListener reads scriptPages, so a page provider it installs takes
    // effect at this start.
    if (startModules) startModules(*this);

    // 17: port test, then the listener.
    try {
        // A session setting that was refused earlier is raised only here, so it goes through the
        // same logging as a listener failure and the rest of the start has already been done.
        if (!sessionConfigError_.empty()) values::raise(sessionConfigError_);
        int portNumber = portFromText(port);
        // openListener casts the number to 16 bits: 65616 would become port 80.
        if (portNumber < 0 || portNumber > 65535)  // would otherwise bind a different port
            values::raise(u"'" + port + u"' is not a valid port number");
        if (PortTCPIsOpen(portNumber, u8(address))) {
            wLogShow(u"Service open exception: port " + port + u" is occupied!");
            listenFailed_ = true;
            // With the daily restart switched on, an occupied port leads to a new attempt: the
            // flag makes the next tick end this run. Without it the module stays up with no
            // listener.
            if (CheckBox1) requestRestart();
        } else {
            openListener();
        }
    } catch (const std::exception& e) {
        // http_ may already hold a server object whose start threw; ServiceStop handles that case
        // apart from a listening one.
        listenFailed_ = true;
        wLogShow(port + u"Service open exception: " + utf8ToUtf16(e.what()));
    }
}

// Stands in when no scriptPages hook is set. The texts and switches are copied now, while AF is
// read through the lambda each time the check asks, so a restart requested later is still seen.
// The lambda captures this, so the provider must not outlive this object.
std::shared_ptr<ScriptProvider> TDM::defaultScriptProvider() {
    ScriptResponseDraft settings;
    settings.gzipSetting = gzip;
    settings.jsOrigin = jsOrigin;
    settings.serverCaption = u8(ServerCaption);
    settings.serverVer = u8(ServerVer);
    return std::make_shared<ScriptProvider>(
        routingCheck(routingConfig(config_, options_.root), [this] { return AF.load(); }), ScriptProvider::Answer{},
        std::move(settings));
}

// Errors here are not caught; they reach the handler in ServiceStart, which logs them and marks
// the listener as failed.
void TDM::openListener() {
    HttpServerOptions opts;
    opts.address = u8(address);
    opts.port = static_cast<uint16_t>(portFromText(port));
    // Throws on bad TLS settings before any server object exists, so the plain port does not open
    // either.
    opts.tls = tlsListenerOptions(config_, options_.root);
    // Zero in the start options means that the configured thread count applies.
    opts.ioThreads = options_.ioThreads ? options_.ioThreads : unsigned(config_.ioThreads);
    opts.limits.maxConnections = static_cast<size_t>(config_.maxConnections);
    opts.limits.maxConnectionsPerClient = static_cast<size_t>(config_.maxConnectionsPerIp);
    opts.clients.peerIsProxy = [trusted = config_.trustedProxies](std::string_view peer) {
        return peerIsTrusted(peer, trusted);
    };
    opts.clients.clientOf = clientAddressOf(config_.trustedProxies);
    // The order of these three entries is a contract: countAnswer receives the index and tells
    // script, metrics and file answers apart by it. A provider added or moved here needs the same
    // change in those constants.
    opts.providers.push_back(scriptPages ? scriptPages(*this) : defaultScriptProvider());
    opts.providers.push_back(metricsProvider(clientAddressOf(config_.trustedProxies)));
    opts.providers.push_back(GetFileProvider());
    opts.events.answered = [this](std::size_t provider, int status) { countAnswer(provider, status); };
    opts.events.dataIn = [this](uint64_t n) { KwHttpServer1DataIn(n); };
    opts.events.dataOut = [this](uint64_t n) { KwHttpServer1DataOut(n); };
    http_ = std::make_unique<HttpServer>();
    http_->start(std::move(opts));
    ListenStart();
}

void TDM::ListenStart() {
    // A restart is already pending, so no service is announced and no session is opened.
    if (AF.load()) return;
    wLogShow(u"Service is enabled, port is " + port);
    if (tlsPort() != 0) wLogShow(u"SSL service is enabled, port is " + values::intToText(tlsPort()));
    if (config_.cacheControl != 0)
        wLogShow(u"Browser Cache is enabled[" + port + u"],cache " + values::intToText(config_.cacheControl) +
                 u" seconds.");
    // The server's own session: IP-locked to no client, so it is never listed.
    try {
        SessionHolder holder = sessions->newHolder();
        // The id is stored only after the session has been opened and given its keep-alive. If the
        // store fails before that, vSessionID stays empty and the minute tick skips its refresh.
        // The unlock ends this holder's claim, so that later calls can reach the session.
        auto own = sessions->open(SessionLockType::sesIPLock, SessionRequester{}, holder);
        own->setKeepAlive(kOwnSessionKeepAlive);
        vSessionID = own->id();
        sessions->unlock(own, holder);
    } catch (const std::exception& e) {
        wLogShow(u"Service session: " + utf8ToUtf16(e.what()));  // a shared store that is away
    }
}

void TDM::ListenStop() { wLogShow(port + u" service is closed"); }

void TDM::ServiceStop() {
    if (stopped_) return;
    // Set before any work, so a second call, or the destructor after a stop that failed halfway,
    // does not run the sequence again.
    stopped_ = true;
    try {
        // Tasks are reported and asked to end while the listener, the sessions and the log are
        // still there.
        stopTasks();
        if (http_ && http_->listening()) {
            wLogShow(notes::kStopping);
            http_->stop(options_.stopGrace);
            ListenStop();
            // Comes after the grace period, so only script runs that did not finish within it are
            // cancelled.
            cancelPageRuns();
        } else if (http_) {
            // The listener never opened or is already closed, so there are no requests to wait for
            // and the grace is zero.
            http_->stop(std::chrono::milliseconds(0));
        }
        http_.reset();
        // No page runs any more: the store goes now, so that a background thread
        // of it (the Redis store's) ends while what its events feed still exists.
        sessions.reset();
        FreeFileProvider();
        vHost.clear();
        vScriptDirList.clear();
        vRedirect.clear();
        vPageList.clear();
        vBlackList.clear();
        // Must come before the log is stopped, or the closing line with the traffic totals would
        // miss the file.
        wLog(u"Exit status: " + caption() + u" Flow:" + flowText());
        if (vLog) {
            eventLog().stop();
            setFileLogging(false);
        }
        eventLog().dump();
    } catch (...) {
        // A failing stop ends quietly.
    }
}

void TDM::addTickHandler(std::function<void()> handler) { tickHandlers_.push_back(std::move(handler)); }

// Only sets the flag, so it can be called from any thread. The process does not end here: the next
// Timer1Timer call sees the flag and returns false.
void TDM::requestRestart() { AF.store(true); }

void TDM::KwHttpServer1SessionOpen(std::string_view clientAddress, std::string_view sessionId) {
    if (!AF.load()) vSessionList.opened(clientAddress, sessionId);
}

void TDM::KwHttpServer1SessionClose(std::string_view sessionId) {
    if (!AF.load()) vSessionList.closed(sessionId);
}

void TDM::KwHttpServer1DataIn(uint64_t bytes) {
    // Relaxed order is enough, because the total is a plain sum and no other data is published
    // through it.
    if (!AF.load()) vTolalIn.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

void TDM::KwHttpServer1DataOut(uint64_t bytes) {
    if (!AF.load()) vTolalOut.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

bool TDM::listening() const { return http_ && http_->listening(); }
// Zero stands for no listener, so callers need no null check on http_. For tlsPort, zero also
// covers a listener without TLS.
uint16_t TDM::boundPort() const { return listening() ? http_->port() : 0; }
uint16_t TDM::tlsPort() const { return listening() ? http_->tlsPort() : 0; }
int64_t TDM::connectionCount() const { return http_ ? http_->counters().connections : 0; }

std::u16string TDM::caption() const { return u"Kwel" + ServerCaption + u" v" + ServerVer; }

std::u16string TDM::statusText() const { return u"Server Port : " + (listening() ? port : std::u16string(u"off")); }

std::u16string TDM::sslStatusText() const {
    return u"SSL Port : " + (tlsPort() != 0 ? values::intToText(tlsPort()) : std::u16string(u"off"));
}

std::u16string TDM::flowText() const {
    return u"up " + fGetCapacity(vTolalIn.load()) + u" down " + fGetCapacity(vTolalOut.load());
}

}  // namespace kw::server
