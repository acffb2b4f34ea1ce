/*
 * Connects the script pages to a TDM object: settings are copied from it once, while counters and
 * the restart state are read through callbacks at the time of use. Sessions, pages and the
 * server's session id live in one module, and the callbacks given to the provider share its
 * ownership. The TDM and the function group are only borrowed, so both must outlive those
 * callbacks.
 */
#include "kw/host/port_test.hpp"
#include "kw/server/pages/tdm_pages.hpp"

#include "kw/server/endpoints/uploads.hpp"
#include "kw/server/pages/script_pages.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

// Everything the answer needs, owned together.
struct PagesModule {
    // Declared before pages because members are destroyed in reverse order: the pages hold a plain
    // pointer to this store and must go first.
    SessionStore sessions;
    std::unique_ptr<ScriptPages> pages;
    std::string serverSessionId;  // vSessionID

    explicit PagesModule(TDM& dm)
        : sessions(SessionStore::Events{
              [&dm](const Session& s) { dm.KwHttpServer1SessionOpen(s.opener().clientAddress, s.id()); },
              [&dm](const std::string& id) { dm.KwHttpServer1SessionClose(id); }}) {}
};

}  // namespace

void attachScriptPages(TDM& dm, ScriptProvider& provider, kw::script::TKwFunctionGroup& group) {
    auto module = std::make_shared<PagesModule>(dm);
    auto state = serverState();

    PageServices s;
    s.functions = &group;
    s.routing.root = dm.root();
    s.routing.callWww = dm.vCallWWW;
    s.routing.staticPages = dm.vStatic;
    s.routing.blackList = dm.vBlackList;
    s.routing.scriptDirs = dm.vScriptDirList;
    s.routing.indexPages = dm.vPageList;
    s.redirects = dm.vRedirect;
    s.uploadLine = dm.vUpload;
    s.hostLines = dm.vHost;
    s.trustedProxies = state->config.trustedProxies;
    s.gzip = dm.gzip;
    s.jsOrigin = dm.jsOrigin;
    s.serverCaption = kw::values::utf16ToUtf8(dm.ServerCaption);
    s.serverVer = kw::values::utf16ToUtf8(dm.ServerVer);
    s.startTime = dm.vStartTime;
    // A port text that cannot be converted does not stop the start-up; the pages then see port 0.
    try {
        s.localPort = std::uint16_t(portFromText(dm.port));
    } catch (const std::exception&) {
        s.localPort = 0;
    }
    // Points into the module on the heap, so the address stays valid when the shared pointer is
    // copied into the callbacks.
    s.sessions = &module->sessions;
    s.sessionList = &dm.vSessionList;
    s.openConnections = [&dm] { return dm.connectionCount(); };
    s.bytesIn = [&dm] { return dm.vTolalIn.load(); };
    s.bytesOut = [&dm] { return dm.vTolalOut.load(); };
    s.restartPending = [&dm] { return dm.restartRequested(); };
    s.requestRestart = [&dm] { dm.requestRestart(); };
    module->pages = std::make_unique<ScriptPages>(std::move(s));
    module->serverSessionId = openServerSession(module->sessions);

    // A token that is empty or holds only spaces and tabs counts as missing, and the note is then
    // logged.
    if (readUploadToken(dm.root()).find_first_not_of(u" \t") == std::u16string::npos)
        TDM::wLogShow(kUploadsDisabledNote);
    provider.setAnswer([module](HttpRequest& request) { return module->pages->answer(request); });
    // The answer for streamed bodies relies on a body that is not null being a StreamedForm, since
    // the cast is unchecked.
    provider.setBodyStreaming(
        [module](const HttpRequest& head) -> std::unique_ptr<BodyStream> { return module->pages->startBody(head); },
        [module](HttpRequest& request, BodyStream* body) {
            return module->pages->answer(request, static_cast<StreamedForm*>(body));
        });
}

}  // namespace kw::server
