// TDM: the server module. ServiceStart turns SrvConfig.ini into the running
// server (notes, folders, cache cleanup, static roots, port test, listener);
// ServiceStop undoes it. Between the two the listener's events move the traffic
// totals, the connection count and the tracked-session list, and the main loop
// calls Timer1Timer once a second.
//
// The shared routines (codecs, paths, log) live in the host layer as free
// functions; TDM offers them under their designed names for callers that hold
// the module.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kw/host/capacity_text.hpp"
#include "kw/host/codecs.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/server/core/self_update.hpp"
#include "kw/server/core/status_panel.hpp"
#include "kw/server/metrics/server_metrics.hpp"
#include "kw/server/routing/routing.hpp"
#include "kw/server/sessions/memory_session_store.hpp"
#include "kw/server/sessions/session_list.hpp"
#include "kw/server/sessions/session_store_choice.hpp"

namespace kw::server {

class HttpServer;
class RequestProvider;
struct HttpRequest;
class ScriptProvider;

struct StartOptions {
    std::filesystem::path root;                  // server root (folder of SrvConfig.ini)
    std::vector<std::string> arguments;          // positional arguments 1..3 (start time, "up", path)
    bool serviceMode = true;                     // window lines go to the journal
    std::string exeName = "kwelbrix";            // executable file name, for log file names
    unsigned ioThreads = 0;                      // listener I/O threads; 0: [Srv] IoThreads
    std::chrono::milliseconds stopGrace{60000};  // time requests in flight get at the stop
    std::u16string version;                      // ServerVer; empty: the build's
    // The command line's (or the environment's) port and bind address; each one
    // given replaces [Srv] SrvPort / [Srv] SrvAddr.
    std::u16string srvPort;
    std::u16string srvAddr;
    // The tick's clock (the per-minute log dump); empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// The note texts of the start and stop sequences.
namespace notes {
inline constexpr char16_t kLogOn[] = u"The log is turned on and various operation records are logged.";
inline constexpr char16_t kServiceMode[] = u"* The current process is in service mode.";
inline constexpr char16_t kWindowMode[] = u"* The current process is in window mode.";
inline constexpr char16_t kDailyRestart[] =
    u"The 24 o'clock reset is turned on and the service will be restarted at 24 am.";
inline constexpr char16_t kJsOrigin[] =
    u"JavaScript cross-domain mode is turned on, allowing all sources to access the service.";
inline constexpr char16_t kGzip[] =
    u"The gzip compression mode is enabled, all output is compressed and needs to be manually decompressed.";
inline constexpr char16_t kCallWww[] = u"\"/\" automatic switching \"/www\" is turned on.";
inline constexpr char16_t kStatic[] =
    u"Pseudo-static page mode is turned on. /www/index_id_1.html Equivalent /www/index.html?id=1";
inline constexpr char16_t kRedirect[] = u"HOST redirection mode is turned on.";
inline constexpr char16_t kBlackList[] = u"Blacklist is turned on.";
inline constexpr char16_t kClearingCache[] = u"Clearing the cache...";
inline constexpr char16_t kStopping[] = u"Stop HTTP service...";
}  // namespace notes

class TDM {
public:
    explicit TDM(StartOptions options);
    ~TDM();  // runs ServiceStop when it has not run
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    void ServiceStart();
    // Stops the listener (requests in flight get the grace period), frees the
    // lists, writes the exit status and stops file logging. Never throws.
    void ServiceStop();

    // The one-second tick of the main thread: the per-minute log dump, the session
    // count, the midnight cache cleanup or restart (also for a 00:00:00 that a late
    // tick stepped over), the caption with the uptime, the traffic and connection
    // counters, and the tick handlers. Returns false when the process should end (a
    // restart is pending).
    bool Timer1Timer();
    // What the window shows, as the last tick left it.
    const StatusPanel& panel() const { return panel_; }
    // Work added to the tick by later modules; runs on the main thread.
    void addTickHandler(std::function<void()> handler);
    // The one tick of Timer2, 1.5 s after start (main thread): the update hand-over,
    // the removal of a spent updater copy, the loading of the scheduled tasks.
    void Timer2Timer();

    // The scheduled tasks, when the build has them: Timer2 loads them; ServiceStop
    // logs their report and asks them to end before the listener stops (the task
    // module ends them when it stops).
    struct TaskHooks {
        std::function<void()> load;
        std::function<std::u16string()> listing;
        std::function<void()> requestEnd;
    };
    TaskHooks tasks;

    // The page runs, when the build has script pages. Once the listener's grace
    // for requests in flight is over, ServiceStop cancels the runs still going
    // and waits up to kPageCancelWait for them to end and release what they hold.
    struct PageRunHooks {
        std::function<std::size_t()> cancelAll;  // returns how many were running
        std::function<bool(std::chrono::steady_clock::time_point)> waitEnded;
    };
    PageRunHooks pageRuns;
    static constexpr std::chrono::milliseconds kPageCancelWait{10000};
    // Whether page runs were still going when ServiceStop ended (they did not
    // heed their cancel); the process must then end without freeing what they use.
    bool pageRunsStuck() const { return pageRunsStuck_; }
    // The longest the whole stop may take, counted from its start: the grace,
    // then the cancelled runs' wait and the modules' stop. The process is ended
    // (StopWatchdog) when it is still alive then.
    std::chrono::milliseconds stopBound() const { return options_.stopGrace + kStopOverrun; }
    static constexpr std::chrono::milliseconds kStopOverrun{30000};

    // Builds the script provider with the page pipeline at listen start, from
    // the loaded settings (sessions go to `sessions`). Unset: a provider that
    // routes as usual and gives every script request the default JSON error.
    std::function<std::shared_ptr<ScriptProvider>(TDM&)> scriptPages;
    // Starts the function modules, once the settings are read and the folders are
    // ready, just before the port test and the listener. An exception ends the start.
    std::function<void(TDM&)> startModules;

    // Restart pending (the designed AF flag): requests, sessions and traffic are
    // ignored; the next tick ends the main loop; ServiceStop leaves the relaunch
    // to the caller (restartRequested()).
    void requestRestart();
    bool restartRequested() const { return AF.load(); }

    // Listener events (any thread).
    void KwHttpServer1SessionOpen(std::string_view clientAddress, std::string_view sessionId);
    void KwHttpServer1SessionClose(std::string_view sessionId);
    void KwHttpServer1DataIn(uint64_t bytes);
    void KwHttpServer1DataOut(uint64_t bytes);

    bool listening() const;
    // The start found the port busy, or could not open the listener.
    bool listenFailed() const { return listenFailed_; }
    uint16_t boundPort() const;            // the listener's port, 0 when not listening
    uint16_t tlsPort() const;              // the TLS listener's port, 0 when there is none
    int64_t connectionCount() const;       // open connections
    std::u16string caption() const;        // "Kwel" + ServerCaption + " v" + ServerVer
    std::u16string statusText() const;     // "Server Port : 8833" or "Server Port : off"
    std::u16string sslStatusText() const;  // "SSL Port : 8443" or "SSL Port : off"
    std::u16string flowText() const;       // "up " + received + " down " + sent
    const std::filesystem::path& root() const { return options_.root; }
    const ServerConfig& config() const { return config_; }  // as loaded by ServiceStart
    bool updateMode() const;
    // What a restart executes (an updater copy that passes its checks, else this
    // executable again; in update mode the replaced executable). Logs why an
    // updater copy is left alone; call before ServiceStop ends logging.
    Relaunch restartPlan(const std::vector<std::string>& options) const;

    // The designed names of the shared routines.
    static std::string UrlEncode(std::string_view s) { return kw::server::UrlEncode(s); }
    static std::string UrlDecode(std::string_view s) { return kw::server::UrlDecode(s); }
    static std::u16string URLDecodeMixedUTF8(std::u16string_view s) { return kw::server::URLDecodeMixedUTF8(s); }
    static std::u16string UnicodeToAnsi(std::u16string_view s) { return kw::server::UnicodeToAnsi(s); }
    static std::u16string DecodeUnicode(std::u16string_view s) { return kw::server::DecodeUnicode(s); }
    static std::u16string UrlToPath(std::u16string_view v) { return kw::server::UrlToPath(v); }
    static std::u16string getPath(std::u16string_view folder) {
        return kw::server::getPath(serverState()->root, folder);
    }
    static void wLog(std::u16string_view text) { kw::server::wLog(text); }
    static void wLogShow(std::u16string_view text) { kw::server::wLogShow(text); }

    // State, as designed.
    bool SafeMode = true;
    std::atomic<int64_t> vTolalIn{0};
    std::atomic<int64_t> vTolalOut{0};
    SessionList vSessionList;  // guarded by its own lock (the designed CS)
    std::string vSessionID;    // the server's own session, opened when the listener starts
    // A [Session] setting the store cannot work with: the listener stays closed.
    std::u16string sessionConfigError_;
    inline static constexpr int kOwnSessionKeepAlive = 120;  // seconds
    // The sessions of the running server (the one store the script pages use and
    // the server's own session lives in); created by ServiceStart (normal mode).
    // Its open and close events feed vSessionList.
    std::unique_ptr<SessionStore> sessions;
    bool vLog = false;
    bool vCallWWW = false;
    bool vStatic = false;
    std::chrono::system_clock::time_point vStartTime;
    std::vector<std::u16string> vPageList;
    std::vector<std::u16string> vHost;
    std::vector<std::u16string> vBlackList;
    bool jsOrigin = false;
    bool gzip = false;
    std::atomic<bool> AF{false};
    std::vector<std::u16string> vScriptDirList;
    std::vector<std::u16string> vRedirect;
    std::u16string ServerCaption = kServerCaption;
    std::u16string ServerVer;
    std::u16string vUpload;
    // What /metrics reports besides the listener's and the session list's own
    // counts: answers by provider and status class, script page runs.
    metrics::ServerMetrics metrics;
    bool CheckBox1 = false;  // the "24 o'Clock Restart" check box
    std::u16string port;     // [Srv] SrvPort as configured, or its override
    std::u16string address;  // [Srv] SrvAddr, or its override: the IPv4 address bound

private:
    void openListener();
    std::shared_ptr<ScriptProvider> defaultScriptProvider();
    // /metrics (tdm_metrics.cpp): the provider asked between the script and the
    // file provider, the scrape's text, and the counting of every answer by the
    // place of the provider that made it.
    std::shared_ptr<RequestProvider> metricsProvider(std::function<std::string(const HttpRequest&)> clientOf);
    std::string metricsText() const;
    void countAnswer(std::size_t provider, int status);
    void ListenStart();
    void ListenStop();
    void stopTasks();       // the task report, then every task asked to end
    void cancelPageRuns();  // after the grace: cancel the page runs still going, wait for them
    std::filesystem::path updaterPath() const;
    void handOverUpdate();      // update mode: replace the named executable by this one
    void removeSpentUpdater();  // normal mode: the updater that started this instance
    void midnight();            // the cache cleanup, or the restart when the box is checked
    void refreshPanel(std::chrono::system_clock::time_point now);
    static void setText(std::u16string& field, std::u16string text, uint64_t& changes);

    StartOptions options_;
    ServerConfig config_;
    std::unique_ptr<HttpServer> http_;
    std::vector<std::function<void()>> tickHandlers_;
    StatusPanel panel_;
    int lastDumpMinute_ = -1;
    std::chrono::system_clock::time_point lastTick_{};  // the latest time a tick saw
    bool started_ = false;
    bool stopped_ = false;
    bool listenFailed_ = false;
    bool pageRunsStuck_ = false;
};

// Empties a cache folder: deletes every file below it, then removes its
// sub-folders in passes from the last listed to the first until none is left
// or a pass removes none. The folder itself stays, and so does `keep` with all
// it holds when it lies below the folder (the shared export folder; lexically
// normal, without a trailing "/").
struct CacheCleanup {
    int64_t filesDeleted = 0;
    int64_t foldersLeft = 0;
};
CacheCleanup cleanCacheFolder(const std::filesystem::path& folder, const std::filesystem::path& keep = {});

}  // namespace kw::server
