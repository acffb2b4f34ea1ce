/*
 * Checks how server figures are counted, written out as text and served over a request. The pieces
 * are tested apart: the text writer gets literal numbers, the counters are read back directly, and
 * the provider is given a callback returning a fixed body, so a failure points at one piece. Each
 * test builds its own objects and shares no state with the others, so they can run in any order.
 * Table-driven cases print their input on failure, since the loop line alone would not tell them
 * apart.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kw/server/metrics/exposition.hpp"
#include "kw/server/metrics/metrics_access.hpp"
#include "kw/server/metrics/metrics_provider.hpp"
#include "kw/server/metrics/server_metrics.hpp"

namespace kw::server::metrics {
namespace {

using namespace std::chrono_literals;

TEST(Exposition, EscapesLabelValuesAndHelpAndWritesNumbersExactly) {
    Exposition out;
    out.family("x_total", "counter", "a \\ back\nslash");
    // The largest 64-bit value must come out digit for digit; passing through a double would round
    // it to 18446744073709551616. The empty label `k` is kept as `k=""`, not dropped.
    out.sample("x_total", {{"path", "a\"b\\c\nd"}, {"k", ""}}, std::uint64_t(18446744073709551615u));
    out.sample("y", {}, 0.0005);
    out.sample("y", {}, std::int64_t(-3));
    out.sample("y", {}, 1.0 / 0.0);
    out.sample("y", {}, 2.5e-9);
    EXPECT_EQ(out.text(),
              "# HELP x_total a \\\\ back\\nslash\n"
              "# TYPE x_total counter\n"
              "x_total{path=\"a\\\"b\\\\c\\nd\",k=\"\"} 18446744073709551615\n"
              "y 0.0005\n"
              "y -3\n"
              "y +Inf\n"
              "y 2.5e-09\n");
}

TEST(Exposition, HistogramBucketsAreCumulativeAndEndWithInf) {
    Exposition out;
    const double bounds[] = {0.1, 1};
    // Counts go in per bucket, with one more entry than there are bounds for values past the last.
    // The running totals are 2, 2+0=2 and 2+0+3=5, and the last also serves as `_count`.
    const std::uint64_t counts[] = {2, 0, 3};
    out.histogram("d_seconds", "h", bounds, counts, 7.25);
    EXPECT_EQ(out.text(),
              "# HELP d_seconds h\n# TYPE d_seconds histogram\n"
              "d_seconds_bucket{le=\"0.1\"} 2\nd_seconds_bucket{le=\"1\"} 2\nd_seconds_bucket{le=\"+Inf\"} 5\n"
              "d_seconds_sum 7.25\nd_seconds_count 5\n");
}

TEST(ServerMetrics, CountsFromManyThreadsAddUpExactly) {
    ServerMetrics m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&m] {
            for (int i = 0; i < 10000; ++i) {
                m.countAnswer(Answerer::script, 200);
                m.countPageRun(1ms);
            }
        });
    for (auto& t : threads) t.join();
    // The second argument is the status class index, not the status: 200 falls in class 1. The
    // total is 8 threads times 10000 rounds, so a single lost update fails the test.
    EXPECT_EQ(m.answers(Answerer::script, 1), 80000u);
    EXPECT_EQ(m.answers(Answerer::file, 1), 0u);
    EXPECT_EQ(m.pageRuns(), 80000u);
    DurationHistogram h = m.pageDurations();
    EXPECT_EQ(h.count, 80000u);
    // 80000 runs of 1 ms make 80 s. The comparison allows only a few units in the last place,
    // which repeatedly adding 0.001 in floating point would be likely to miss.
    EXPECT_DOUBLE_EQ(h.sumSeconds, 80.0);
}

TEST(ServerMetrics, PageDurationsFallIntoTheirBuckets) {
    ServerMetrics m;
    m.countPageRun(400us);   // <= 0.0005
    m.countPageRun(1ms);     // exactly on the bound 0.001: counted there
    m.countPageRun(1001us);  // next bucket
    m.countPageRun(40s);     // past the last bound
    DurationHistogram h = m.pageDurations();
    // Ties the indexes below to the bounds: bucket i takes durations up to and including bound i,
    // so 400 us lands in bucket 2. If the bounds are changed, these indexes must move too.
    EXPECT_EQ(kDurationBounds[2], 0.0005);
    EXPECT_EQ(h.buckets[1], 0u);
    EXPECT_EQ(h.buckets[2], 1u);
    EXPECT_EQ(h.buckets[3], 1u);
    EXPECT_EQ(h.buckets[4], 1u);
    EXPECT_EQ(h.buckets.back(), 1u);
    EXPECT_EQ(h.count, 4u);
    EXPECT_NEAR(h.sumSeconds, 40.002401, 1e-9);
}

TEST(ServerMetrics, StatusClassesAndLimitStops) {
    // The class is the hundreds digit less one, so 204 gives 1. Values outside 100 to 599, such as
    // 0 and 700, go to class 4, which keeps the result usable as an index.
    for (auto [status, cls] : {std::pair{100, 0}, {204, 1}, {304, 2}, {404, 3}, {503, 4}, {599, 4}, {0, 4}, {700, 4}})
        EXPECT_EQ(statusClass(status), std::size_t(cls)) << status;

    struct Case {
        std::u16string_view message;
        bool stopped;
        LimitStop why;
    };
    for (const Case& c :
         {Case{u"[1:10] EKwScript in \"WHILE\" loop:\r\nMaximum Loop count exceeded", true, LimitStop::loopCount},
          Case{u"Script Execution Time Limit exceeded.", true, LimitStop::time},
          Case{u"x Maximum allowed Recursion Depth exceeded.", true, LimitStop::recursion},
          Case{u"Maximum Script code depth exceeded.", true, LimitStop::codeDepth},
          Case{u"Maximum script memory exceeded.", true, LimitStop::memory},
          Case{u"Script Execution cancelled.", true, LimitStop::cancelled},
          Case{u"ES:JsonLoad:file not found", false, LimitStop::time}}) {
        LimitStop why = LimitStop::time;
        EXPECT_EQ(limitStopOf(c.message, why), c.stopped) << std::string(c.message.begin(), c.message.end());
        // `why` is compared only when a limit was recognised; for other messages just the false
        // return counts.
        if (c.stopped) {
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(MetricsAccess, LoopbackByDefaultAndWholeAddressPatterns) {
    struct Case {
        std::vector<std::u16string> patterns;
        std::string address;
        bool admitted;
    };
    for (const Case& c :
         {Case{{}, "127.0.0.1", true}, Case{{}, "127.8.9.10", true}, Case{{}, "10.0.0.1", false}, Case{{}, "", false},
          Case{{}, "127.0.0.1.5", false}, Case{{u"10\\.0\\.0\\.1"}, "10.0.0.1", true},
          Case{{u"10\\.0\\.0\\.1"}, "10.0.0.12", false},  // a search would admit these
          Case{{u"10\\.0\\.0\\.1"}, "110.0.0.1", false},
          Case{{u"10\\.0\\.0\\.1"}, "127.0.0.1", false},  // a list replaces the default
          Case{{u"10\\.0\\.0\\.1|10\\.0\\.0\\.12"}, "10.0.0.12", true},
          Case{{u"(", u"192\\.168\\..*"}, "192.168.1.2", true},  // a broken pattern admits nobody
          Case{{u"("}, "127.0.0.1", false}}) {
        EXPECT_EQ(MetricsAccess(c.patterns).admits(c.address), c.admitted)
            << c.address << " patterns " << c.patterns.size();
    }
}

TEST(MetricsProvider, TakesOnlyTheMetricsSegmentFromAdmittedClients) {
    MetricsEndpoint endpoint;
    endpoint.render = [] { return std::string("up 1\n"); };
    endpoint.clientOf = [](const HttpRequest& r) { return std::string(r.headers.get("Test-Client")); };
    MetricsProvider provider(std::move(endpoint));
    struct Case {
        std::string method, path, client;
        bool taken;
    };
    // The path must be the single segment `metrics` in lower case, with a trailing slash allowed,
    // and the method GET or HEAD.
    for (const Case& c : {Case{"GET", "/metrics", "127.0.0.1", true}, Case{"HEAD", "/metrics/", "127.0.0.1", true},
                          Case{"GET", "/metrics.txt", "127.0.0.1", false}, Case{"GET", "/Metrics", "127.0.0.1", false},
                          Case{"GET", "/x/metrics", "127.0.0.1", false}, Case{"POST", "/metrics", "127.0.0.1", false},
                          Case{"GET", "/metrics", "10.1.1.1", false}}) {
        HttpRequest request;
        request.method = c.method;
        request.path = c.path;
        request.peerAddress = "127.0.0.1";
        request.headers.add("Test-Client", c.client);
        CheckResult verdict = provider.check(request);
        ASSERT_EQ(verdict.kind == CheckResult::Kind::accept, c.taken) << c.method << " " << c.path << " " << c.client;
        if (!c.taken) continue;
        HttpResponse response;
        verdict.handler->respond(request, response);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), kExpositionContentType);
        // Holds for the HEAD case too: the handler fills in the same body as for GET.
        EXPECT_EQ(response.body, "up 1\n");
    }
}

}  // namespace
}  // namespace kw::server::metrics
