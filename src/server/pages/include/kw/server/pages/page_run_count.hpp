// Counts one script page run for /metrics: its duration from construction to
// destruction, and, when failed() was called, its error and the run limit
// that stopped it (the page's Exit is no failure: it is not reported).
#pragma once

#include <chrono>
#include <string_view>

#include "kw/server/metrics/server_metrics.hpp"

namespace kw::server {

class PageRunCount {
public:
    explicit PageRunCount(metrics::ServerMetrics* metrics)
        : metrics_(metrics),
          start_(metrics ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
    ~PageRunCount() {
        if (metrics_) metrics_->countPageRun(std::chrono::steady_clock::now() - start_);
    }
    PageRunCount(const PageRunCount&) = delete;
    PageRunCount& operator=(const PageRunCount&) = delete;

    void failed(std::u16string_view message) noexcept {
        if (!metrics_) return;
        metrics_->countPageError();
        metrics::LimitStop why;
        if (metrics::limitStopOf(message, why)) metrics_->countLimitStop(why);
    }

private:
    metrics::ServerMetrics* metrics_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kw::server
