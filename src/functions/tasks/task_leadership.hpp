// TaskLeadership: the thread that decides whether this instance runs the task
// table, when several instances share it.
//
// Every tick it either tries to take the lease (while another instance leads, the
// table stays in standby) or, while it leads, checks the schedule seconds since
// the last checked one and triggers the tasks due. The lease is renewed every
// third of its time, and always before a task is triggered: the renewal records
// the second checked, so that a second whose run has started is never checked
// again by the next leader, and a second not yet recorded is checked by it. A
// leader that dies thus leaves no second run twice and none unchecked, except a
// run it recorded and had no time left to start (at most once, never twice).
// A failed renewal, or a store that cannot be reached, ends the leading at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "functions/tasks/task_lease.hpp"
#include "kw/functions/tasks/tasks_module.hpp"

namespace kw::functions::tasks {

class TaskTable;

struct LeadershipSettings {
    std::string self;                        // this instance's id
    std::chrono::milliseconds lease{15000};  // a dead leader is replaced within this time
    std::chrono::milliseconds round{1000};   // how often the leader checks the schedules
    TaskClock clock;                         // empty: the system clock
};

class TaskLeadership {
public:
    TaskLeadership(std::unique_ptr<LeaseStore> store, LeadershipSettings settings, TaskTable& table);
    ~TaskLeadership();  // stop()
    TaskLeadership(const TaskLeadership&) = delete;
    TaskLeadership& operator=(const TaskLeadership&) = delete;

    void start();
    // Ends the thread; a leader records its last second and gives the lease up.
    void stop();
    // The instance that leads, as last seen (empty: none known).
    std::u16string leader() const;

private:
    void run();
    void tick();
    void lead(const LeaseClaim& claim, std::time_t now);
    void stepDown(const std::u16string& why);
    void noteStoreFailure(const std::exception& e);
    std::time_t now() const;

    std::unique_ptr<LeaseStore> store_;
    LeadershipSettings settings_;
    std::chrono::milliseconds tick_;  // the thread's step: the round, or less for a short lease
    std::chrono::milliseconds ttl_;   // the lease as written: its time less two steps
    std::chrono::milliseconds renewEvery_;
    TaskTable& table_;

    // Thread state (only the thread touches these).
    bool leading_ = false;
    std::time_t last_ = 0;  // the last second recorded as checked
    std::chrono::steady_clock::time_point nextRenew_{};
    std::string storeProblem_;  // the last failure logged, so that it is logged once

    mutable std::mutex mutex_;  // guards leader_, ending_
    std::condition_variable wake_;
    std::u16string leader_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace kw::functions::tasks
