/*
 * Fills a PageServices record from the server module and hands it to the pipeline builder.
 * Caption, version, start time and port are read once here, while the counters and the restart
 * flag are reached through callbacks at each call. Those callbacks hold dm by reference, so dm
 * must outlive the provider.
 */
#include "tdm_pages.hpp"

#include "kw/host/port_test.hpp"
#include "kw/host/server_config.hpp"
#include "kw/server/endpoints/uploads.hpp"
#include "kw/server/pages/script_pipeline.hpp"
#include "kw/values/utf.hpp"

namespace kw::app {

using namespace kw::server;

std::shared_ptr<ScriptProvider> scriptProviderFor(TDM& dm, kw::script::TKwFunctionGroup& group) {
    PageServices s;
    s.functions = &group;
    s.serverCaption = kw::values::utf16ToUtf8(dm.ServerCaption);
    s.serverVer = kw::values::utf16ToUtf8(dm.ServerVer);
    s.startTime = dm.vStartTime;
    try {
        // A port text that cannot be converted gives port 0 instead of stopping the build.
        s.localPort = std::uint16_t(portFromText(dm.port));
    } catch (const std::exception&) {
        s.localPort = 0;
    }
    s.sessions = dm.sessions.get();
    s.sessionList = &dm.vSessionList;
    s.openConnections = [&dm] { return dm.connectionCount(); };
    s.sslPort = [&dm] { return dm.tlsPort(); };
    s.bytesIn = [&dm] { return dm.vTolalIn.load(); };
    s.bytesOut = [&dm] { return dm.vTolalOut.load(); };
    s.restartPending = [&dm] { return dm.restartRequested(); };
    s.requestRestart = [&dm] { dm.requestRestart(); };
    // Shared by the page services and both hooks in dm, so the hooks stay valid even after the
    // provider is gone.
    auto runs = std::make_shared<PageRuns>();
    s.runs = runs;
    dm.pageRuns.cancelAll = [runs] { return runs->cancelAll(); };
    dm.pageRuns.waitEnded = [runs](std::chrono::steady_clock::time_point deadline) {
        return runs->waitEnded(deadline);
    };
    s.metrics = &dm.metrics;

    // A token that is empty or only spaces and tabs counts as missing.
    if (readUploadToken(dm.root()).find_first_not_of(u" \t") == std::u16string::npos)
        TDM::wLogShow(kUploadsDisabledNote);
    return buildScriptPipeline(dm.root(), dm.config(), std::move(s)).provider;
}

}  // namespace kw::app
