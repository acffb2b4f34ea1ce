/*
 * Holds the process-wide server state as a shared pointer to const data behind one mutex.
 * Publishing swaps the pointer, and each reader takes its own reference, so a state already in use
 * stays valid after a swap.
 */
#include "kw/host/server_state.hpp"

#include <mutex>

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/paths.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

std::mutex gStateMutex;
std::shared_ptr<const ServerState> gState;

std::shared_ptr<const ServerState> defaultState() {
    auto s = std::make_shared<ServerState>();
    s->root = resolveServerRoot("");
    s->config.hosts = {kDefaultHostLine, kCacheHostLine};
    s->config.scriptDirs = {kDefaultScriptLine};
    s->serverVer = serverVersion();
    return s;
}

}  // namespace

std::u16string serverVersion() { return values::utf8ToUtf16(KW_SERVER_VERSION); }

void publishServerState(std::shared_ptr<const ServerState> state) {
    if (state) setAnsiCodePage(state->config.codePage);
    std::lock_guard lock(gStateMutex);
    gState = std::move(state);
}

std::shared_ptr<const ServerState> serverState() {
    std::lock_guard lock(gStateMutex);
    // Runs with the lock held, so defaultState() must not call serverState() or
    // publishServerState().
    if (!gState) gState = defaultState();
    return gState;
}

bool safeMode() { return serverState()->config.safeMode; }

std::u16string UrlToPath(std::u16string_view virtualPath) {
    // This reference keeps root and hosts alive if another thread publishes meanwhile.
    auto state = serverState();
    return UrlToPath(state->root, state->config.hosts, virtualPath);
}

}  // namespace kw::server
