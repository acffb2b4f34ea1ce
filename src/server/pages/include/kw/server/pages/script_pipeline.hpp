// The script provider with the page pipeline behind it, assembled in one place:
// the server module's start-up and the page tests both build it here, so the
// tests run the wiring the server runs.
#pragma once

#include <filesystem>
#include <memory>

#include "kw/host/server_config.hpp"
#include "kw/server/pages/script_pages.hpp"
#include "kw/server/response/script_provider.hpp"

namespace kw::server {

struct ScriptPipeline {
    std::shared_ptr<ScriptPages> pages;
    // Checks with the pipeline's routing (nothing is accepted while a restart
    // is pending), streams upload bodies and answers through pages, which it
    // keeps alive.
    std::shared_ptr<ScriptProvider> provider;
};

// services: the function group, the session store and what the running server
// reports (counters, restart, caption, version, start time, port). Its routing,
// redirect, upload, host, proxy and switch settings are taken from config, the
// loaded configuration of the server at root.
ScriptPipeline buildScriptPipeline(const std::filesystem::path& root, const ServerConfig& config,
                                   PageServices services);

}  // namespace kw::server
