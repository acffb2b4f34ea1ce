// The process-wide server settings, published once at start (TDM::ServiceStart, or
// the command-line script runner's read-only load) and afterwards only read. Any
// thread may take a snapshot; a snapshot stays valid while it is held.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kw/host/server_config.hpp"

namespace kw::server {

inline constexpr char16_t kServerCaption[] = u"brix";

struct ServerState {
    std::filesystem::path root;  // server root (folder of SrvConfig.ini)
    ServerConfig config;         // as loaded at start
    std::u16string serverCaption = kServerCaption;
    std::u16string serverVer;   // major.minor of the build
    std::u16string instanceId;  // instanceIdFor(config, the listener's port)
};

// The build's version, major.minor.
std::u16string serverVersion();

// Publishing also makes the state's CodePage the process's ANSI code page.
void publishServerState(std::shared_ptr<const ServerState> state);
// The published state; before anything was published, a state with the defaults
// and the executable's folder as root.
std::shared_ptr<const ServerState> serverState();

// Shorthands on the published state.
bool safeMode();                                            // [Srv] SafeMode as read at start
std::u16string UrlToPath(std::u16string_view virtualPath);  // with the published host list

}  // namespace kw::server
