// /metrics of the kwelbrix executable, scraped over loopback from the real
// listener after a few pages, a limit stop, static files, a miss and a
// refusal of the listener's own: every
// line must pass promtool's parser and linter, the counts must show what was
// sent, and clients the [Metrics] list does not admit get the file
// provider's 404.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kw/test_support/loopback_client.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;

// The samples of a scrape: "name{labels}" as written, and the value.
std::map<std::string, double> samplesOf(const std::string& text) {
    std::map<std::string, double> samples;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t blank = line.rfind(' ');
        samples[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
    }
    return samples;
}

// promtool's verdict on a scrape: its exit status (0: parsed, no lint
// problem) and what it printed.
std::pair<int, std::string> promtoolCheck(const std::filesystem::path& scrape) {
    std::filesystem::path report = scrape.string() + ".promtool";
    std::string command = "promtool check metrics < '" + scrape.string() + "' > '" + report.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The executable serving a fresh root on a free port: SrvConfig.ini holds the
// port and `moreIni`, then the files are written.
struct ServedRoot {
    ServedRoot(const std::string& moreIni, const std::vector<std::pair<std::string, std::string>>& files) {
        site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(port) + "\n" + moreIni);
        for (const auto& [path, content] : files) site.write(path, content);
        process = std::make_unique<KwelbrixProcess>(KW_KWELBRIX_PATH, site.root);
        if (process->started()) client = process->connect(port);
    }
    ServerRootFixture site;
    std::uint16_t port = freeLoopbackPort();
    std::unique_ptr<KwelbrixProcess> process;
    std::unique_ptr<LoopbackClient> client;  // null when the server did not start
};

TEST(MetricsScrape, CountsWhatWasServedInTheTextFormat) {
    ServedRoot served("", {{"Script/hello.html", "Hello <? 6 * 7 ?>"},
                           {"Script/endless.html", "<? WHILE 1 = 1 DO BEGIN END ?>"},
                           {"res/metrics.txt", "a static file"}});
    ASSERT_TRUE(served.client) << "the server did not open port " << served.port;
    LoopbackClient* client = served.client.get();
    const ServerRootFixture& site = served.site;

    struct Expect {
        std::string request;
        int status;
        std::string body;
    };
    for (const Expect& e :
         {Expect{requestHead("/www/hello.html"), 200, "Hello 42"},
          Expect{requestHead("/www/hello.html"), 200, "Hello 42"}, Expect{requestHead("/www/endless.html"), 200, ""},
          Expect{requestHead("/metrics.txt"), 200, "a static file"}, Expect{requestHead("/nothing-here"), 404, ""},
          // A loopback peer is a trusted proxy: the client it names is not admitted.
          Expect{requestHead("/metrics", "X-Real-IP: 10.1.2.3\r\n"), 404, ""}}) {
        auto r = client->exchange(e.request);
        ASSERT_TRUE(r) << e.request;
        EXPECT_EQ(r->status, e.status) << e.request;
        if (!e.body.empty()) {
            EXPECT_EQ(r->body, e.body) << e.request;
        }
    }

    auto refused = exchangeOnce(served.port, "GET * HTTP/1.1\r\nHost: a\r\n\r\n");  // the listener's own 400
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);

    auto scrape = client->exchange(requestHead("/metrics"));
    ASSERT_TRUE(scrape);
    ASSERT_EQ(scrape->status, 200);
    EXPECT_EQ(scrape->header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    std::filesystem::path file = site.root / "scrape.txt";
    std::ofstream(file, std::ios::binary) << scrape->body;
    auto [status, report] = promtoolCheck(file);
    EXPECT_EQ(status, 0) << "promtool check metrics (scripts/install-deps.sh test installs it):\n"
                         << report << "\nscrape:\n"
                         << scrape->body;

    std::map<std::string, double> s = samplesOf(scrape->body);
    EXPECT_EQ(s["kwelbrix_http_requests_total{provider=\"script\",class=\"2xx\"}"], 3);
    EXPECT_EQ(s["kwelbrix_http_requests_total{provider=\"file\",class=\"2xx\"}"], 1);
    EXPECT_EQ(s["kwelbrix_http_requests_total{provider=\"file\",class=\"4xx\"}"], 2);
    EXPECT_EQ(s["kwelbrix_http_requests_total{provider=\"metrics\",class=\"2xx\"}"], 0);  // counted once sent
    EXPECT_EQ(s["kwelbrix_http_requests_total{provider=\"listener\",class=\"4xx\"}"], 1);
    EXPECT_EQ(s["kwelbrix_script_runs_total"], 3);
    EXPECT_EQ(s["kwelbrix_script_errors_total"], 1);
    EXPECT_EQ(s["kwelbrix_script_limit_stops_total{limit=\"loop_count\"}"], 1);
    EXPECT_EQ(s["kwelbrix_page_duration_seconds_count"], 3);
    EXPECT_EQ(s["kwelbrix_page_duration_seconds_bucket{le=\"+Inf\"}"], 3);
    EXPECT_GT(s["kwelbrix_page_duration_seconds_sum"], 0);
    EXPECT_GE(s["kwelbrix_http_open_connections"], 1);  // the refused one may still be lingering
    EXPECT_GT(s["kwelbrix_http_received_bytes_total"], 100);
    EXPECT_GT(s["kwelbrix_http_sent_bytes_total"], 100);
    EXPECT_GE(s["kwelbrix_worker_threads"], 1);
    EXPECT_EQ(s["kwelbrix_worker_queue_jobs"], 0);
    EXPECT_GT(s["process_resident_memory_bytes"], 1 << 20);

    auto again = client->exchange(requestHead("/metrics"));
    ASSERT_TRUE(again);
    EXPECT_EQ(samplesOf(again->body)["kwelbrix_http_requests_total{provider=\"metrics\",class=\"2xx\"}"], 1);
    EXPECT_EQ(served.process->stop(), 0);
}

TEST(MetricsScrape, AnswersOnlyTheClientsTheListAdmits) {
    ServedRoot served("[Metrics]\n1=10\\.9\\.8\\.7\n", {});
    ASSERT_TRUE(served.client) << "the server did not open port " << served.port;
    struct Expect {
        std::string headers;
        int status;
    };
    for (const Expect& e : {Expect{"", 404},  // loopback itself is no longer listed
                            Expect{"X-Real-IP: 10.9.8.7\r\n", 200}, Expect{"X-Real-IP: 10.9.8.70\r\n", 404},
                            Expect{"X-Forwarded-For: 10.9.8.7\r\n", 404}}) {
        auto r = served.client->exchange(requestHead("/metrics", e.headers));
        ASSERT_TRUE(r) << e.headers;
        EXPECT_EQ(r->status, e.status) << e.headers;
        if (e.status == 404) {
            EXPECT_EQ(r->body.find("kwelbrix_"), std::string::npos);
        }
    }
    EXPECT_EQ(served.process->stop(), 0);
}

}  // namespace
}  // namespace kw::test
