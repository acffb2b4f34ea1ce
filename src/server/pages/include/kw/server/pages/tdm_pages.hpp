// Joins the page pipeline to the server module: at listen start TDM asks for
// the script provider's answer, and this builds it from the module's settings
// and counters. It also creates the session store (whose open and close events
// feed the module's tracked-session list), opens the server's own session
// (lock type sesIPLock, 120 s keep-alive), registers Include in the function
// group, and notes when uploads are disabled.
#pragma once

#include "kw/server/response/script_provider.hpp"
#include "kw/server/tdm.hpp"
#include "script/registry.hpp"

namespace kw::server {

// The answer lives as long as the returned function (the provider holds it);
// group must outlive it.
ScriptProvider::Answer attachScriptPages(TDM& dm, kw::script::TKwFunctionGroup& group);

}  // namespace kw::server
