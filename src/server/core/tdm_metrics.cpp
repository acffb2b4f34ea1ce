// The server module's part of /metrics: its provider, the scrape's text and
// the counting of answers.
#include "kw/server/core/tdm.hpp"

#include "kw/server/endpoints/linux_metrics.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/server/metrics/metrics_provider.hpp"
#include "kw/server/metrics/scrape.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

// The providers' places in the listener's list (openListener).
namespace {
constexpr std::size_t kScriptPlace = 0, kMetricsPlace = 1, kFilePlace = 2;
}

// Must run after ServerCaption and ServerVer are set, since both are copied here. The text itself
// is built at each render call through this, so the provider must be gone before this object is.
std::shared_ptr<RequestProvider> TDM::metricsProvider(std::function<std::string(const HttpRequest&)> clientOf) {
    metrics::MetricsEndpoint endpoint{metrics::MetricsAccess(config_.metricsClients)};
    endpoint.clientOf = std::move(clientOf);
    endpoint.render = [this] { return metricsText(); };
    endpoint.serverCaption = values::utf16ToUtf8(ServerCaption);
    endpoint.serverVer = values::utf16ToUtf8(ServerVer);
    return std::make_shared<metrics::MetricsProvider>(std::move(endpoint));
}

std::string TDM::metricsText() const {
    metrics::ScrapeInputs in;
    in.metrics = &metrics;
    // Without a listener, in.http keeps its default value and the scrape still renders.
    if (http_) in.http = http_->counters();
    // This is the size of the tracked list, not a query to the store, so a scrape does not depend
    // on a shared store being reachable.
    in.sessions = std::int64_t(vSessionList.size());
    in.residentBytes = readProcessStatus().residentBytes;
    return metrics::renderScrape(in);
}

void TDM::countAnswer(std::size_t provider, int status) {
    using metrics::Answerer;
    // The index is the place in the listener's provider list: 1 counts as metrics, and a value
    // outside 0 to 2 counts as the listener's own answer.
    Answerer who = provider == kScriptPlace    ? Answerer::script
                   : provider == kMetricsPlace ? Answerer::metrics
                   : provider == kFilePlace    ? Answerer::file
                                               : Answerer::listener;
    metrics.countAnswer(who, status);
}

}  // namespace kw::server
