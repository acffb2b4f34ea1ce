/*
 * Decides by method, path and client whether a request is a scrape, and hands an accepted one to
 * an exchange that renders the text when it responds. The access check therefore runs before any
 * rendering.
 */
#include "kw/server/metrics/metrics_provider.hpp"

#include "kw/server/metrics/exposition.hpp"

namespace kw::server::metrics {
namespace {

class MetricsExchange : public RequestHandler {
public:
    explicit MetricsExchange(const MetricsEndpoint& endpoint) : endpoint_(endpoint) {}

    std::uint64_t maxBodySize() const override { return 0; }
    void bodyTooLarge(const HttpRequest&, HttpResponse& response) override {
        response = HttpResponse::text(413, "Request Entity Too Large", "");
    }
    void respond(HttpRequest&, HttpResponse& response) override {
        // This assignment replaces the whole response, so the headers must be set after it.
        response = HttpResponse::text(200, "OK", endpoint_.render ? endpoint_.render() : std::string());
        response.headers.set("Content-Type", kExpositionContentType);
        response.headers.set("Cache-Control", "no-store");
        addIdentificationHeaders(response.headers, endpoint_.serverCaption, endpoint_.serverVer);
    }

private:
    // Refers to the provider's own endpoint, so the provider must outlive every exchange it hands
    // out.
    const MetricsEndpoint& endpoint_;
};

}  // namespace

bool isMetricsPath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    path.remove_prefix(1);
    // Without a second slash, find gives npos and the whole rest is compared: "/metrics" and
    // "/metrics/x" match, "/metrics.txt" does not.
    return path.substr(0, path.find('/')) == "metrics";
}

CheckResult MetricsProvider::check(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") return CheckResult::leave();
    if (!isMetricsPath(request.path)) return CheckResult::leave();
    std::string client = endpoint_.clientOf ? endpoint_.clientOf(request) : request.peerAddress;
    if (!endpoint_.access.admits(client)) return CheckResult::leave();
    return CheckResult::accept(std::make_unique<MetricsExchange>(endpoint_));
}

}  // namespace kw::server::metrics
