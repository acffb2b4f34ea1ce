// Joins the page pipeline to the server module: at listen start TDM asks for
// its script provider, and this builds it from the module's settings, with the
// module's session store (whose open and close events feed the tracked-session
// list; the server's own session is opened there at listen start), counters and
// restart flag, and Include registered in the function group. It also notes
// when uploads are disabled.
#pragma once

#include <memory>

#include "kw/script/registry.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/server/response/script_provider.hpp"

namespace kw::app {

// The provider keeps the pipeline alive; group must outlive it.
std::shared_ptr<kw::server::ScriptProvider> scriptProviderFor(kw::server::TDM& dm, kw::script::TKwFunctionGroup& group);

}  // namespace kw::app
