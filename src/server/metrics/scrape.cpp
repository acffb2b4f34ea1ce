/*
 * Turns the counters and gauges of one scrape into text, family by family in a fixed order.
 * Families with a single unlabelled sample go through the counter and gauge helpers, while
 * labelled ones write their header once and then loop over the label values. The values are read
 * one after another while the text is built, so the families are not one atomic snapshot.
 */
#include "kw/server/metrics/scrape.hpp"

#include "kw/server/metrics/exposition.hpp"

namespace kw::server::metrics {
namespace {

// Indexed by status class, so the order must match statusClass(): 0 is "1xx" and 4 is "5xx".
constexpr std::string_view kClassNames[kStatusClassCount] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

void counter(Exposition& out, std::string_view name, std::string_view help, std::uint64_t value) {
    out.family(name, "counter", help);
    out.sample(name, {}, value);
}

// Signed, so it takes the std::int64_t overload of sample, where counter takes the unsigned one.
void gauge(Exposition& out, std::string_view name, std::string_view help, std::int64_t value) {
    out.family(name, "gauge", help);
    out.sample(name, {}, value);
}

void serverMetrics(Exposition& out, const ServerMetrics& m) {
    out.family("kwelbrix_http_requests_total", "counter",
               "Answers sent, by the provider that made them (listener: its own refusals) and status class.");
    // Writes all 4 x 5 = 20 combinations, zeros included, so each series is present from the first
    // scrape. The index serves both as the enumerator and as the place in the name table, so the
    // two must keep the same order.
    for (std::size_t who = 0; who < kAnswererCount; ++who)
        for (std::size_t c = 0; c < kStatusClassCount; ++c)
            out.sample("kwelbrix_http_requests_total", {{"provider", kAnswererNames[who]}, {"class", kClassNames[c]}},
                       m.answers(Answerer(who), c));
    counter(out, "kwelbrix_script_runs_total", "Script pages run.", m.pageRuns());
    counter(out, "kwelbrix_script_errors_total", "Script page runs that ended by an error (limit stops included).",
            m.pageErrors());
    out.family("kwelbrix_script_limit_stops_total", "counter", "Script page runs stopped by a run limit, by limit.");
    for (std::size_t why = 0; why < kLimitStopCount; ++why)
        out.sample("kwelbrix_script_limit_stops_total", {{"limit", kLimitStopNames[why]}},
                   m.limitStops(LimitStop(why)));
    // Read once, so the buckets and the sum come from the same call. h.count is not passed on:
    // histogram() adds up the buckets itself, which keeps _count equal to the +Inf bucket.
    DurationHistogram h = m.pageDurations();
    out.histogram("kwelbrix_page_duration_seconds", "Time a script page took to compile and run.", kDurationBounds,
                  h.buckets, h.sumSeconds);
}

}  // namespace

std::string renderScrape(const ScrapeInputs& in) {
    Exposition out;
    // Without metrics the output begins with the traffic counters.
    if (in.metrics) serverMetrics(out, *in.metrics);
    counter(out, "kwelbrix_http_received_bytes_total", "Bytes received on all connections.",
            std::uint64_t(in.http.bytesIn));
    counter(out, "kwelbrix_http_sent_bytes_total", "Bytes sent on all connections.", std::uint64_t(in.http.bytesOut));
    gauge(out, "kwelbrix_http_open_connections", "Connections open now.", in.http.connections);
    counter(out, "kwelbrix_http_connections_total", "Connections accepted.", std::uint64_t(in.http.connectionsTotal));
    gauge(out, "kwelbrix_sessions", "Entries of the tracked-session list.", in.sessions);
    gauge(out, "kwelbrix_worker_threads", "Threads of the worker pool that runs script pages.", in.http.workerThreads);
    gauge(out, "kwelbrix_worker_threads_idle", "Worker threads waiting for work.", in.http.workerThreadsIdle);
    gauge(out, "kwelbrix_worker_queue_jobs", "Requests queued for a worker thread and not yet taken.",
          in.http.workerJobsQueued);
    gauge(out, "process_resident_memory_bytes", "Resident memory of the process.", in.residentBytes);
    return out.text();
}

}  // namespace kw::server::metrics
