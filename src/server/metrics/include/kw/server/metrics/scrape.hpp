// The text of one scrape: the counters of ServerMetrics and the gauges the
// server reads at scrape time.
#pragma once

#include <cstdint>
#include <string>

#include "kw/server/http/http_server.hpp"
#include "kw/server/metrics/server_metrics.hpp"

namespace kw::server::metrics {

struct ScrapeInputs {
    const ServerMetrics* metrics = nullptr;  // null: those families are left out
    HttpCounters http;                       // traffic, connections, worker pool
    std::int64_t sessions = 0;               // entries of the tracked-session list
    std::int64_t residentBytes = 0;          // the process's resident set
};

std::string renderScrape(const ScrapeInputs& in);

}  // namespace kw::server::metrics
