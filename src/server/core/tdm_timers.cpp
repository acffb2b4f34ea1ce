// Timer1 (every second) and Timer2 (once, 1.5 s after start) of the server module,
// and the scheduled tasks' part of the stop sequence.
#include <ctime>

#include "kw/host/script_text.hpp"
#include "kw/host/uptime_text.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/server/http/http_server.hpp"

namespace kw::server {

namespace {

constexpr std::u16string_view kEmptyTaskListing = u"{\"TaskInfo\":[]}";

}  // namespace

void TDM::setText(std::u16string& field, std::u16string text, uint64_t& changes) {
    if (field == text) return;
    field = std::move(text);
    ++changes;
}

bool TDM::Timer1Timer() {
    auto now = options_.clock();
    std::tm local = localFields(now);
    // 1: the minute's log dump (also when the tick of second 00 came late) and the
    // session count.
    if (!AF.load() && listening()) {
        int minute = local.tm_hour * 60 + local.tm_min;
        if (lastDumpMinute_ < 0) lastDumpMinute_ = minute;
        if (minute != lastDumpMinute_) {
            lastDumpMinute_ = minute;
            try {
                if (sessions && !vSessionID.empty())
                    sessions->have(vSessionID);  // keeps the server's own session alive
            } catch (const std::exception&) {
                // A shared store that is away; its own log line says so.
            }
            eventLog().dump();
        }
        setText(panel_.Label3, formatThousands(static_cast<int64_t>(vSessionList.size())), panel_.changes);
    }
    // 2: a pending restart ends the process; nothing else happens on this tick.
    if (AF.load()) return false;
    // 3: midnight, then the caption and the counters.
    bool crossed = midnightBetween(lastTick_, now);
    if (now > lastTick_) lastTick_ = now;  // a clock set back does not see the same midnight twice
    if (crossed) midnight();
    refreshPanel(now);
    for (auto& handler : tickHandlers_) {
        try {
            handler();
        } catch (...) {
        }
    }
    return true;
}

void TDM::midnight() {
    if (CheckBox1) {
        wLogShow(u"24 o'clock Restart...");
        requestRestart();
        return;
    }
    wLogShow(notes::kClearingCache);
    CacheCleanup cleanup =
        cleanCacheFolder(options_.root / "cache", settingFolder(options_.root, config_.exportFolder));
    wLogShow(u"Total cleanup " + formatThousands(cleanup.filesDeleted) + u" cache files.");
}

void TDM::refreshPanel(std::chrono::system_clock::time_point now) {
    std::u16string status = port + u" Work: " + uptimeParts(vStartTime, now);
    setText(panel_.caption, caption() + captionClock(now) + status, panel_.changes);
    setText(panel_.SrvStatus, statusText(), panel_.changes);
    setText(panel_.Label2, sslStatusText(), panel_.changes);
    setText(panel_.Label6, flowText(), panel_.changes);
    setText(panel_.SrvLinkCount, formatThousands(connectionCount()), panel_.changes);
    setText(panel_.LogFailed, formatThousands(int64_t(eventLog().failedLines())), panel_.changes);
}

void TDM::Timer2Timer() {
    // The error-window watchdog has nothing to look for here.
    if (updateMode()) {
        handOverUpdate();
        return;  // the updater ends at once: it loads no tasks
    }
    removeSpentUpdater();
    if (tasks.load) {
        try {
            tasks.load();
        } catch (const std::exception& e) {
            // A task header that is not JSON ends the loading of the folder.
            wLogShow(u"Task loading stopped: " + errorText(e));
        }
    }
}

void TDM::stopTasks() {
    if (tasks.listing) {
        std::u16string report = tasks.listing();
        if (report != kEmptyTaskListing) wLog(u"Plan task status when exiting: " + report);
    }
    if (tasks.requestEnd) tasks.requestEnd();
}

void TDM::cancelPageRuns() {
    if (!pageRuns.cancelAll) return;
    std::size_t running = pageRuns.cancelAll();
    if (running == 0) return;
    wLogShow(u"Cancelling " + formatThousands(int64_t(running)) + u" script runs still going after the grace...");
    if (pageRuns.waitEnded && pageRuns.waitEnded(std::chrono::steady_clock::now() + kPageCancelWait)) return;
    pageRunsStuck_ = true;
    wLogShow(u"Script runs did not end after being cancelled.");
}

}  // namespace kw::server
