// The /metrics provider: takes GET and HEAD requests whose first path segment
// is exactly "metrics" (so /metrics.txt stays a static file) from clients the
// allow list admits, the client taken under the trusted-proxy rule; leaves
// every other request to the providers after it, so a client it refuses gets
// the file provider's answer. Answers on the I/O thread: the scrape only reads
// counters and one small /proc file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kw/server/http/request_provider.hpp"
#include "kw/server/metrics/metrics_access.hpp"

namespace kw::server::metrics {

// True when the first segment of a request path is exactly "metrics".
bool isMetricsPath(std::string_view path);

struct MetricsEndpoint {
    MetricsAccess access;
    std::function<std::string(const HttpRequest&)> clientOf;  // the trusted-proxy rule
    std::function<std::string()> render;                      // the scrape's text
    std::string serverCaption = "brix";
    std::string serverVer = "3.0";
};

class MetricsProvider : public RequestProvider {
public:
    explicit MetricsProvider(MetricsEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    CheckResult check(const HttpRequest& request) override;

private:
    MetricsEndpoint endpoint_;
};

}  // namespace kw::server::metrics
