/*
 * Joins the parts that answer script requests: it copies configuration values into the page
 * services, builds the pages from them, then gives a provider the routing check and callbacks that
 * lead back to the pages. The callbacks share ownership of the pages, so these stay alive as long
 * as the provider keeps the callbacks.
 */
#include "kw/server/pages/script_pipeline.hpp"

namespace kw::server {

ScriptPipeline buildScriptPipeline(const std::filesystem::path& root, const ServerConfig& config,
                                   PageServices services) {
    services.routing = routingConfig(config, root);
    services.redirects = config.redirects;
    services.uploadLine = config.upload;
    services.hostLines = config.hosts;
    services.trustedProxies = config.trustedProxies;
    services.gzip = config.gzip;
    services.jsOrigin = config.jsOrigin;
    services.stopOnDisconnect = config.stopOnDisconnect;
    services.maxScriptMemory = config.maxScriptMemory;
    // Copied out now because services is moved into the pages below, while the routing check needs
    // the callback too.
    std::function<bool()> restartPending = services.restartPending;

    ScriptPipeline pipeline;
    pipeline.pages = std::make_shared<ScriptPages>(std::move(services));
    const std::shared_ptr<ScriptPages>& pages = pipeline.pages;
    pipeline.provider = std::make_shared<ScriptProvider>(routingCheck(pages->services().routing, restartPending),
                                                         ScriptProvider::Answer{}, pages->responseSettings());
    pipeline.provider->setRoutedAnswer(
        [pages](HttpRequest& request, std::string_view fileName, BodyStream* body, ClientSignal* client) {
            // The cast is unchecked, so a body that is not null must be a StreamedForm.
            return pages->answer(request, fileName, static_cast<StreamedForm*>(body), client);
        },
        [pages](const HttpRequest& head, std::string_view fileName) -> std::unique_ptr<BodyStream> {
            return pages->startBody(head, fileName);
        });
    pipeline.provider->setWatchClient(pages->services().stopOnDisconnect);
    return pipeline;
}

}  // namespace kw::server
