// Three kwelbrix processes on one database share their scheduled tasks: only the
// instance holding the lease runs them. The leader is killed with SIGKILL (or
// hangs: SIGSTOP; or stops: SIGTERM) in the middle of a run of once-only tasks, one per second;
// another instance takes over within the lease's time and goes on from the last
// second the old one checked, so that every task runs exactly once across the
// hand-over (a hung leader that wakes up runs nothing more), and the instance
// that never leads runs none. The lease lives in the PostgreSQL server the test
// command starts (KW_TEST_PG), or in a redis-server of the test's own; the
// tasks write their runs into that PostgreSQL server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "kw/test_support/loopback_client.hpp"
#include "kw/test_support/redis_server.hpp"
#include "kwelbrix_process.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

using namespace kw::test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 10;         // T0..T9, one a second
constexpr int kLeaseSeconds = 2;   // short, so that the test is quick
constexpr int kKillAfterTask = 3;  // the leader is killed half a second after T3's second

std::string localTime(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::string get(std::uint16_t port, const std::string& path) {
    auto reply = exchangeOnce(port, requestHead(path, "Connection: close\r\n"), 3s);
    return reply && reply->status == 200 ? reply->body : std::string();
}

// The "Leader" of a TaskInfo listing.
std::string leaderIn(const std::string& listing) {
    auto at = listing.find("\"Leader\":\"");
    if (at == std::string::npos) return {};
    at += 10;
    return listing.substr(at, listing.find('"', at) - at);
}

// Job of each task in a TaskInfo listing, by title.
std::map<std::string, int> jobsIn(const std::string& listing) {
    std::map<std::string, int> jobs;
    for (size_t at = 0; (at = listing.find("\"Title\":\"", at)) != std::string::npos;) {
        at += 9;
        std::string title = listing.substr(at, listing.find('"', at) - at);
        size_t job = listing.find("\"Job\":", at);
        jobs[title] = std::atoi(listing.c_str() + job + 6);
    }
    return jobs;
}

struct Instance {
    std::string name;
    std::uint16_t port = 0;
    ServerRootFixture site;
    std::unique_ptr<KwelbrixProcess> process;

    std::string taskInfo() const { return get(port, "/www/info.html"); }
};

class TaskLeader : public ::testing::Test {
protected:
    // Writes three server roots whose [Task] section is `taskSettings`, with the
    // tasks T0..T9 due one a second from `first` on; each run inserts a row
    // naming its task and instance into kw_leader_runs.
    void writeInstances(const std::string& taskSettings, std::time_t first) {
        const char* pg = std::getenv("KW_TEST_PG");
        std::string runs = "DBConn('runs', 'DriverID=PostgreSQL;" + std::string(pg) + "')";
        for (const char* name : {"alpha", "beta", "gamma"}) {
            auto& in = *instances_.emplace_back(std::make_unique<Instance>());
            in.name = name;
            in.port = freeLoopbackPort();
            in.site.write("SrvConfig.ini", "[Srv]\nAF=0\nSrvPort=" + std::to_string(in.port) + "\nInstanceId=" + name +
                                               "\n[Task]\n" + taskSettings);
            in.site.write("Script/info.html", "<? TaskInfo() ?>");
            in.site.write("Script/runs.html",
                          "<? $c := " + runs +
                              "; DBQueryToTxt('runs', 'select title, instance from kw_leader_runs where lease = :p1 "
                              "order by title, instance', '" +
                              lease_ + "') ?>");
            in.site.write(
                "Script/setup.html",
                "<? $c := " + runs +
                    "; $r := DBExec('runs', 'create table if not exists kw_leader_runs (lease text, title text, "
                    "instance text)') ?>");
            for (int k = 0; k < kTasks; ++k) {
                std::string title = "T" + std::to_string(k);
                in.site.write("task/" + title + ".task",
                              "<task>{\"Mode\":1,\"Time\":\"" + localTime(first + k, "%Y%m%d%H%M%S") +
                                  "\",\"Title\":\"" + title + "\"}</task><? $c := " + runs +
                                  "; DBExec('runs', 'insert into kw_leader_runs values (:p1, :p2, :p3)', '" + lease_ +
                                  "', '" + title + "', '" + name + "'); Exit() ?>");
            }
        }
    }

    void startInstances() {
        for (auto& in : instances_) {
            in->process = std::make_unique<KwelbrixProcess>(KW_KWELBRIX_PATH, in->site.root);
            ASSERT_TRUE(in->process->started());
            ASSERT_TRUE(in->process->connect(in->port)) << in->name << " did not open its port";
        }
    }

    Instance* byName(const std::string& name) {
        for (auto& in : instances_)
            if (in->name == name) return in.get();
        return nullptr;
    }

    enum class Fault { killed, hung, terminated };

    // The whole proof for one lease store.
    void proveHandOver(const std::string& leaderSettings, Fault fault = Fault::killed) {
        std::time_t first = std::time(nullptr) + 6;  // start-up, task loading, the first claim
        writeInstances(
            leaderSettings + "LeaseSeconds=" + std::to_string(kLeaseSeconds) + "\nLeaseName=" + lease_ + "\n", first);
        startInstances();
        ASSERT_NE(get(instances_[0]->port, "/www/setup.html").find("success"), std::string::npos);

        // The three agree on a leader before the first task is due.
        std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(first) - 1s);
        std::string leaderName = leaderIn(instances_[0]->taskInfo());
        Instance* leader = byName(leaderName);
        ASSERT_NE(leader, nullptr) << "no instance leads: " << instances_[0]->taskInfo();
        for (auto& in : instances_) EXPECT_EQ(leaderIn(in->taskInfo()), leaderName) << in->name;

        // Kill it half a second after T3's second.
        std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(first + kKillAfterTask) + 500ms);
        if (fault == Fault::killed) leader->process->kill();
        else leader->process->signal(fault == Fault::hung ? SIGSTOP : SIGTERM);
        auto killed = Clock::now();

        // One of the other two takes over within the lease's time.
        Instance* next = nullptr;
        std::chrono::milliseconds takeOver{};
        while (!next && Clock::now() - killed < std::chrono::seconds(kLeaseSeconds) * 3) {
            for (auto& in : instances_)
                if (in.get() != leader && leaderIn(in->taskInfo()) == in->name) next = in.get();
            takeOver = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
            if (!next) std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(next, nullptr) << "no instance took over";
        std::cout << "[ figures  ] " << leaderSettings.substr(0, leaderSettings.find('\n')) << ": take-over "
                  << takeOver.count() << " ms after the leader was "
                  << (fault == Fault::killed ? "killed"
                      : fault == Fault::hung ? "stopped (SIGSTOP)"
                                             : "ended (SIGTERM)")
                  << " (lease " << kLeaseSeconds << " s)\n";
        if (fault == Fault::hung) leader->process->signal(SIGCONT);
        EXPECT_LE(takeOver, std::chrono::seconds(kLeaseSeconds));
        Instance* other = nullptr;
        for (auto& in : instances_)
            if (in.get() != leader && in.get() != next) other = in.get();
        // The third one names the new leader once it has looked at the lease again.
        std::string seen;
        for (auto until = Clock::now() + 1s; Clock::now() < until && seen != next->name;
             std::this_thread::sleep_for(20ms))
            seen = leaderIn(other->taskInfo());
        EXPECT_EQ(seen, next->name);

        // Every task ran exactly once: those due before the kill on the old leader,
        // the rest (also those due during the hand-over) on the new one. Where the
        // line falls is read from the runs: a kill that a loaded machine delays past
        // T4's second leaves T4 to the old leader.
        std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(first + kTasks) + 1500ms);
        std::string table = get(next->port, "/www/runs.html");
        std::string file = table.substr(table.find("/cache/") + 7);
        file = file.substr(0, file.find('"'));
        std::string runs = get(next->port, "/cache/" + file);
        int byOld = 0;
        while (runs.find("T" + std::to_string(byOld) + "| " + leader->name + "\r") != std::string::npos) ++byOld;
        EXPECT_GE(byOld, kKillAfterTask + 1);
        EXPECT_LE(byOld, kKillAfterTask + 2);
        std::string expected;
        for (int k = 0; k < kTasks; ++k)
            expected += "T" + std::to_string(k) + "| " + (k < byOld ? leader->name : next->name) + "\r";
        EXPECT_EQ(runs, expected) << table;
        std::cout << "[ figures  ] " << kTasks << " tasks, each run once; " << byOld << " by " << leader->name
                  << " before the hand-over, " << kTasks - byOld << " by " << next->name << " after\n";
        if (fault == Fault::hung) {
            // Awake again, the old leader found its lease gone and ran nothing more.
            auto jobs = jobsIn(leader->taskInfo());
            for (int k = 0; k < kTasks; ++k)
                EXPECT_EQ(jobs["T" + std::to_string(k)], k < byOld ? 1 : 0) << leader->name << " T" << k;
            EXPECT_EQ(leaderIn(leader->taskInfo()), next->name);
        }

        // The instance that never led ran nothing; the new leader ran its share once each.
        for (const auto& [title, job] : jobsIn(other->taskInfo())) EXPECT_EQ(job, 0) << other->name << " ran " << title;
        auto jobs = jobsIn(next->taskInfo());
        for (int k = 0; k < kTasks; ++k)
            EXPECT_EQ(jobs["T" + std::to_string(k)], k < byOld ? 0 : 1) << next->name << " T" << k;
    }

    void SetUp() override {
        if (!std::getenv("KW_TEST_PG")) GTEST_SKIP() << "KW_TEST_PG is not set (scripts/test.sh sets it)";
        lease_ = "leader-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string lease_;
    std::vector<std::unique_ptr<Instance>> instances_;
};

TEST_F(TaskLeader, PostgresLeaseHandsOverWithoutARunTwiceOrSkipped) {
    proveHandOver("Leader=pg\nLeaderDatabase=" + std::string(std::getenv("KW_TEST_PG")) + "\n");
}

TEST_F(TaskLeader, RedisLeaseHandsOverWithoutARunTwiceOrSkipped) {
    kw::test_support::RedisServer redis;
    ASSERT_TRUE(redis.running());
    proveHandOver("Leader=redis\nLeaderRedis=" + redis.address() + "\n");
}

TEST_F(TaskLeader, ALeaderThatStopsGivesTheLeaseUpAtOnce) {
    kw::test_support::RedisServer redis;
    ASSERT_TRUE(redis.running());
    proveHandOver("Leader=redis\nLeaderRedis=" + redis.address() + "\n", Fault::terminated);
}

TEST_F(TaskLeader, PostgresLeaseOfAHungLeaderEndsWithinTheLeaseTime) {
    proveHandOver("Leader=pg\nLeaderDatabase=" + std::string(std::getenv("KW_TEST_PG")) + "\n", Fault::hung);
}

}  // namespace
}  // namespace kw::test
