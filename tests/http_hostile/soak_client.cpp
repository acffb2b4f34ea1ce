// The client side of scripts/soak-http.sh, against a server on 127.0.0.1:
//   kw_http_soak_client oversized PORT CLIENTS   every oversized element, CLIENTS at once each
//   kw_http_soak_client probe PORT SECONDS PATH  one GET of PATH every 50 ms on a new connection
//   kw_http_soak_client idle PORT COUNT SECONDS PATH
//                                                COUNT keep-alive connections, each served once,
//                                                held idle while the probe runs, then served again
//   kw_http_soak_client pages PORT SECONDS CLIENTS PROBE PAGE...
//                                                CLIENTS clients (spread over the pages) asking for
//                                                their page again as soon as it is answered, for
//                                                SECONDS, while PROBE is probed; the answers by the
//                                                limit that ended each run
// Prints one line of figures per run; exits 1 when a refusal was not as designed
// or a held connection was lost.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kw/test_support/loopback_client.hpp"
#include "oversized_requests.hpp"

namespace {

using namespace kw::test;
namespace test_support = kw::test_support;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test_support::LoopbackClient;

std::string get(const std::string& path) { return test_support::requestHead(path, {}, "GET", "soak"); }

int oversized(std::uint16_t port, int clients) {
    int failures = 0;
    for (const Oversized& element : oversizedRequests()) {
        std::vector<std::future<std::optional<std::string>>> runs;
        for (int i = 0; i < clients; ++i)
            runs.push_back(std::async(std::launch::async, [&] { return sendOversized(port, element.bytes); }));
        int refused = 0;
        for (auto& run : runs) {
            auto received = run.get();
            if (received && isRefusal(element, *received)) ++refused;
        }
        failures += clients - refused;
        std::printf("  %-32s %zu bytes: %d of %d refused as designed\n", element.name, element.bytes.size(), refused,
                    clients);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

// Probes until `stop`: the share answered and the latencies.
struct ProbeFigures {
    int sent = 0, answered = 0;
    double worstMs = 0, p99Ms = 0;
};

ProbeFigures probe(std::uint16_t port, const std::string& path, const std::atomic<bool>& stop) {
    ProbeFigures f;
    std::vector<double> latencies;
    while (!stop) {
        const auto start = Clock::now();
        ++f.sent;
        LoopbackClient s(port);
        auto reply = s.connected() && s.send(get(path)) ? s.read(test_support::ReplyTo::request, 2s) : std::nullopt;
        if (reply && reply->status == 200) {
            ++f.answered;
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            latencies.push_back(2000);
        }
        std::this_thread::sleep_until(start + 50ms);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.worstMs = latencies.back();
        f.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return f;
}

void printProbe(const ProbeFigures& f) {
    std::printf("probe answered %d of %d (%.1f%%), worst %.1f ms, p99 %.1f ms", f.answered, f.sent,
                f.sent ? 100.0 * f.answered / f.sent : 0.0, f.worstMs, f.p99Ms);
}

int probeFor(std::uint16_t port, int seconds, const std::string& path) {
    std::atomic<bool> stop{false};
    auto run = std::async(std::launch::async, [&] { return probe(port, path, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    printProbe(run.get());
    std::printf("\n");
    return 0;
}

int idle(std::uint16_t port, int count, int seconds, const std::string& path) {
    std::vector<std::unique_ptr<LoopbackClient>> held;
    held.reserve(std::size_t(count));
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<LoopbackClient>(port);
        if (s->connected() && s->exchange(get(path))) ++opened;
        held.push_back(std::move(s));
    }
    std::atomic<bool> stop{false};
    auto run = std::async(std::launch::async, [&] { return probe(port, path, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    ProbeFigures f = run.get();
    int stillServed = 0;
    for (auto& s : held)
        if (s->exchange(get(path))) ++stillServed;
    std::printf("%d of %d connections opened and served, %d served again after %d s idle; ", opened, count, stillServed,
                seconds);
    printProbe(f);
    std::printf("\n");
    return stillServed == count ? 0 : 1;
}

// The run limits a page's answer can end with, as the engine words them.
constexpr const char* kStops[][2] = {
    {"loop count", "Maximum Loop count exceeded"},         {"recursion", "Maximum allowed Recursion Depth exceeded."},
    {"code depth", "Maximum Script code depth exceeded."}, {"memory", "Maximum script memory exceeded."},
    {"time", "Script Execution Time Limit exceeded."},     {"cancelled", "Script Execution cancelled."},
};
constexpr std::size_t kStopCount = std::size(kStops);

int pages(std::uint16_t port, int seconds, int clients, const std::string& probePath,
          const std::vector<std::string>& paths) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    // Per page: answers by stop (the last column: other answers), runs still going at the end.
    struct Counts {
        std::atomic<int> stops[kStopCount + 1] = {};
        std::atomic<int> running{0}, unconnected{0}, unanswered{0};
    };
    std::vector<Counts> counts(paths.size());
    std::atomic<bool> stop{false};
    auto probing = std::async(std::launch::async, [&] { return probe(port, probePath, stop); });
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::size_t page = std::size_t(c) % paths.size();
            Counts& mine = counts[page];
            while (Clock::now() < until) {
                LoopbackClient s(port, "127.0.4." + std::to_string(1 + c % 250));
                if (!s.connected() || !s.send(get(paths[page]))) {
                    ++mine.unconnected;
                    std::this_thread::sleep_for(10ms);
                    continue;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                auto reply = s.read(test_support::ReplyTo::request, std::max(left, std::chrono::milliseconds(1)));
                if (!reply) {
                    // A read waits until the end (to the millisecond): one that ends
                    // then without an answer is a run still going.
                    if (Clock::now() + 10ms < until) {
                        ++mine.unanswered;
                        continue;
                    }
                    ++mine.running;
                    break;
                }
                std::size_t k = 0;
                while (k < kStopCount && reply->body.find(kStops[k][1]) == std::string::npos) ++k;
                ++mine.stops[k];
            }
        });
    }
    for (auto& t : threads) t.join();
    stop = true;
    ProbeFigures f = probing.get();
    for (std::size_t p = 0; p < paths.size(); ++p) {
        std::printf("  %-24s", paths[p].c_str());
        for (std::size_t k = 0; k <= kStopCount; ++k)
            if (int n = counts[p].stops[k]) std::printf(" %s %d,", k < kStopCount ? kStops[k][0] : "other", n);
        std::printf(" still running %d, not connected %d, no whole answer %d\n", counts[p].running.load(),
                    counts[p].unconnected.load(), counts[p].unanswered.load());
    }
    std::printf("  ");
    printProbe(f);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    auto number = [&](int i) { return argc > i ? std::atoi(argv[i]) : 0; };
    auto text = [&](int i) { return std::string(argc > i ? argv[i] : "/"); };
    auto port = std::uint16_t(number(2));
    if (mode == "oversized" && argc == 4) return oversized(port, number(3));
    if (mode == "probe" && argc == 5) return probeFor(port, number(3), text(4));
    if (mode == "idle" && argc == 6) return idle(port, number(3), number(4), text(5));
    if (mode == "pages" && argc >= 7)
        return pages(port, number(3), number(4), text(5), std::vector<std::string>(argv + 6, argv + argc));
    std::fprintf(stderr,
                 "usage: %s oversized PORT CLIENTS | probe PORT SECONDS PATH | idle PORT COUNT SECONDS PATH"
                 " | pages PORT SECONDS CLIENTS PROBE PAGE...\n",
                 argv[0]);
    return 2;
}
