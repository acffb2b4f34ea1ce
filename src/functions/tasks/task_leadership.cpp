/*
 * Runs one thread that moves between following and leading. A follower's tick claims the lease;
 * once it is held, the same tick goes on to collect due tasks, renew the lease and trigger them.
 * Losing the lease or a store failure while leading puts the table back in standby, and the next
 * tick claims again. The mutex covers what other threads read or set, the leader's name and the
 * ending flag, and is not held during store calls.
 */
#include "functions/tasks/task_leadership.hpp"

#include <algorithm>

#include "functions/tasks/task_schedule.hpp"
#include "functions/tasks/task_table.hpp"
#include "kw/host/event_log.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using kw::values::utf8ToUtf16;
using std::chrono::milliseconds;

constexpr milliseconds kShortestTick{50};

}  // namespace

TaskLeadership::TaskLeadership(std::unique_ptr<LeaseStore> store, LeadershipSettings settings, TaskTable& table)
    : store_(std::move(store)), settings_(std::move(settings)), table_(table) {
    if (!settings_.clock) settings_.clock = [] { return std::chrono::system_clock::now(); };
    // A follower tries every step, so it holds the lease at most one step after
    // the lease written ran out: the lease written is two steps shorter, which
    // leaves one step for late timers.
    tick_ = std::min(settings_.round, std::max(settings_.lease / 12, kShortestTick));
    // A 15 s lease with a 1 s round gives a step of 1 s, a written lease of 13 s and a renewal
    // every 5 s. A 1 s lease gives 83 ms, 834 ms and 333 ms.
    ttl_ = std::max(settings_.lease - 2 * tick_, tick_);
    renewEvery_ = settings_.lease / 3;
}

TaskLeadership::~TaskLeadership() { stop(); }

void TaskLeadership::start() {
    thread_ = std::thread([this] { run(); });
}

// Waits for a tick in progress, store call included. A later call finds the thread already joined
// and does nothing more, so the destructor may follow an explicit stop.
void TaskLeadership::stop() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::u16string TaskLeadership::leader() const {
    std::lock_guard lock(mutex_);
    return leader_;
}

std::time_t TaskLeadership::now() const { return std::chrono::system_clock::to_time_t(settings_.clock()); }

void TaskLeadership::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        // tick() takes the mutex itself through lead() and stepDown(), so holding it here would
        // deadlock.
        lock.unlock();
        tick();
        lock.lock();
        wake_.wait_for(lock, tick_, [this] { return ending_; });
    }
    lock.unlock();
    if (!leading_) return;
    try {
        // A failed release is logged and the step down below still happens.
        store_->release(settings_.self, last_);
    } catch (const std::exception& e) {
        noteStoreFailure(e);
    }
    stepDown(u"the server stops");
}

void TaskLeadership::tick() {
    // Read before the store is asked, so seconds that pass during a slow claim are left to the
    // next tick.
    std::time_t now = this->now();
    try {
        if (!leading_) {
            LeaseClaim claim = store_->claim(settings_.self, ttl_);
            // Forgets the last failure, so that the same one is logged again if it returns after a
            // success.
            storeProblem_.clear();
            if (!claim.held) {
                std::lock_guard lock(mutex_);
                leader_ = utf8ToUtf16(claim.holder);
                return;
            }
            lead(claim, now);
        }
        // A clock behind the last checked second checks nothing until it is past it.
        std::time_t upTo = std::max(now, last_);
        auto due = table_.dueBetween(last_, upTo);
        // Leaves last_ where it is: with 100 recorded and nothing due, the tick at 103 still
        // checks from 100, and the range grows until a renewal records its end.
        if (due.empty() && std::chrono::steady_clock::now() < nextRenew_) return;
        // On refusal the collected tasks are dropped untriggered and last_ does not move, so those
        // seconds stay unrecorded by this instance.
        if (!store_->renew(settings_.self, upTo, ttl_)) {
            stepDown(u"another instance holds the lease");
            return;
        }
        storeProblem_.clear();
        last_ = upTo;
        nextRenew_ = std::chrono::steady_clock::now() + renewEvery_;
        for (auto& task : due) task->trigger();
    } catch (const std::exception& e) {
        noteStoreFailure(e);
        if (leading_) stepDown(u"the lease could not be renewed");
    }
}

void TaskLeadership::lead(const LeaseClaim& claim, std::time_t now) {
    leading_ = true;
    // With 100 recorded and the clock at 130, checking resumes from 100 and the note says 30 s
    // back. Without a record it starts at the present second, with nothing to catch up.
    last_ = claim.lastChecked.value_or(now);
    nextRenew_ = std::chrono::steady_clock::now();  // record the take-over at once
    {
        std::lock_guard lock(mutex_);
        leader_ = utf8ToUtf16(settings_.self);
    }
    std::u16string note = u"Task leader: " + utf8ToUtf16(settings_.self) + u" runs the tasks";
    if (claim.lastChecked && now > *claim.lastChecked)
        note += u", from " + utf8ToUtf16(std::to_string(now - *claim.lastChecked)) + u" s back";
    kw::server::wLogShow(note);
    if (claim.lastChecked && now - *claim.lastChecked > kCatchUpWindow)
        kw::server::XLog(u"Task leader|no instance led for " + utf8ToUtf16(std::to_string(now - *claim.lastChecked)) +
                             u" seconds; a schedule missed in that time runs once",
                         kTaskGroup);
    // Comes last, when last_ and the leader's name are already in place.
    table_.setStandby(false);
}

void TaskLeadership::stepDown(const std::u16string& why) {
    leading_ = false;
    table_.setStandby(true);
    {
        std::lock_guard lock(mutex_);
        leader_.clear();
    }
    kw::server::wLogShow(u"Task leader: " + utf8ToUtf16(settings_.self) + u" no longer runs the tasks: " + why);
}

// A store that stays down fails on each tick, so a message equal to the previous one is not logged
// again.
void TaskLeadership::noteStoreFailure(const std::exception& e) {
    std::string problem = e.what();
    if (problem == storeProblem_) return;
    storeProblem_ = problem;
    kw::server::wLogShow(u"Task leader: the lease store cannot be used: " + utf8ToUtf16(problem));
}

}  // namespace kw::functions::tasks
