// Joins the page pipeline to the server module: at listen start TDM hands over
// its script provider, and this gives it its answer from the module's settings
// and counters. It also creates the session store (whose open and close events
// feed the module's tracked-session list), opens the server's own session
// (lock type sesIPLock, 120 s keep-alive), registers Include in the function
// group, and notes when uploads are disabled.
#pragma once

#include "kw/server/response/script_provider.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/script/registry.hpp"

namespace kw::server {

// Sets the provider's answer and the streaming of upload bodies. The pipeline
// lives as long as the provider holds them; group must outlive it.
void attachScriptPages(TDM& dm, ScriptProvider& provider, kw::script::TKwFunctionGroup& group);

}  // namespace kw::server
