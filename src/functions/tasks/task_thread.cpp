/*
 * Runs one task on a thread of its own: execute chooses between waiting for an interval, for a
 * trigger or for the schedule cursor, and calls runOnce when the wait lets it through. Other
 * threads steer the loop by changing flags under mutex_ and waking it, and it looks at them
 * between runs. A cancel instead reaches the running script through run_. Nothing runs before
 * start, and end joins the thread.
 */
#include "functions/tasks/task_thread.hpp"

#include "functions/tasks/task_run.hpp"
#include "functions/tasks/task_schedule.hpp"
#include "kw/host/event_log.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

std::u16string number(int64_t n) { return kw::values::utf8ToUtf16(std::to_string(n)); }

}  // namespace

void countUp(std::atomic<int32_t>& counter) {
    // fetch_add returns the value before the addition, hence the + 1. At 999 the sum is 1000, and
    // 999 is stored again.
    if (counter.fetch_add(1) + 1 > kCounterCap) counter.store(kCounterCap);
}

hSTask::hSTask(TaskDefinition def, std::u16string fileName, kw::script::TKwFunctionGroup& group, TaskTiming timing,
               bool triggered)
    : Mode(def.mode),
      Time(std::move(def.time)),
      Title(std::move(def.title)),
      Script(std::move(def.script)),
      FName(std::move(fileName)),
      group_(group),
      timing_(std::move(timing)),
      triggered_(triggered) {
    if (!timing_.clock) timing_.clock = [] { return std::chrono::system_clock::now(); };
}

hSTask::~hSTask() { end(); }

void hSTask::start() {
    startedAt_ = now();  // the schedule counts from here, not from when the thread gets going
    thread_ = std::thread([this] { execute(); });
}

void hSTask::setPaused(bool paused) {
    // The flag is atomic for readers without the lock, but is changed under it: otherwise the wake
    // could fall between the loop's check and its sleep and be lost.
    wakeAfter([&] { paused_.store(paused); });
}

void hSTask::requestEnd() {
    wakeAfter([&] { endRequested_.store(true); });
}

void hSTask::setStandby(bool standby) {
    wakeAfter([&] { standby_.store(standby); });
}

void hSTask::trigger() {
    wakeAfter([&] { due_ = true; });
}

void hSTask::cancelRun() {
    std::lock_guard lock(mutex_);
    // Stays set, so a run that begins after this call is cancelled too.
    cancelRequested_ = true;
    if (run_) run_->cancel();
}

void hSTask::end() {
    requestEnd();
    // A second end() finds nothing to join. The task's own thread must not come here, as it would
    // join itself.
    if (thread_.joinable()) thread_.join();
}

std::time_t hSTask::now() const { return std::chrono::system_clock::to_time_t(timing_.clock()); }

bool hSTask::waitRunning(std::chrono::milliseconds span, bool& wasPaused) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    auto left = std::chrono::duration_cast<Clock::duration>(span);
    for (;;) {
        // Checked before the pause, so a paused or held task can still be ended.
        if (endRequested_) return false;
        if (paused_ || standby_) {
            wasPaused = true;
            wake_.wait(lock, [this] { return endRequested_ || (!paused_ && !standby_); });
            continue;
        }
        if (left <= Clock::duration::zero()) return true;
        auto began = Clock::now();
        wake_.wait_for(lock, left, [this] { return endRequested_ || paused_ || standby_; });
        // Only time spent unpaused is taken off: if a pause comes 20 seconds into a wait of 60, 40
        // are still to go after it. The steady clock keeps changes of the system time out of this.
        left -= Clock::now() - began;
    }
}

bool hSTask::waitTriggered() {
    // A trigger runs even when the instance has just stepped down: its second is
    // recorded as checked, and no other instance will run it.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return endRequested_ || due_; });
    // The end wins over a trigger that is still waiting, which is then dropped.
    if (endRequested_) return false;
    // Cleared before the run starts, so a trigger during the run sets it again and leads to one
    // more.
    due_ = false;
    return true;
}

void hSTask::execute() {
    Idle = true;
    Job = 0;
    Error = 0;
    bool wasPaused = false;
    if (Mode == 0) {
        auto seconds = intervalSeconds(Time);
        if (!seconds) {
            // The loop cannot run: the task stays in the table as ended.
            kw::server::XLog(Title + u"|" + u"'" + Time + u"' is not a valid integer value", kTaskGroup);
            endRequested_ = true;
        } else {
            while (waitRunning(std::chrono::seconds(*seconds), wasPaused)) runOnce();
        }
    } else if (triggered_) {
        while (waitTriggered()) runOnce();
    } else {
        ScheduleCursor cursor(Mode, Time, startedAt_);
        while (waitRunning(timing_.round, wasPaused)) {
            if (wasPaused) {
                // Seconds that passed while paused are not run afterwards.
                cursor.skipTo(now());
                wasPaused = false;
                continue;
            }
            ScheduleCursor::Round round = cursor.advance(now());
            if (round.gap > 0)
                kw::server::XLog(Title + u"|the clock moved on " + number(round.gap) +
                                     u" seconds between two checks; a schedule missed in that time runs once",
                                 kTaskGroup);
            if (round.run) runOnce();
        }
    }
    // Set last, after the final run: endAll polls it to see whether the thread still needs its
    // grace time.
    finished_ = true;
}

void hSTask::runOnce() {
    Idle = false;
    countUp(Job);
    kw::script::RunScope scope;
    {
        std::lock_guard lock(mutex_);
        // The scope lives on this stack frame. run_ is set and cleared under the lock, so
        // cancelRun finds either a living scope or null.
        run_ = &scope;
        if (cancelRequested_) scope.cancel();  // asked for just before this run began
    }
    TaskOutcome outcome = runTaskScript(Script, group_, scope);
    {
        std::lock_guard lock(mutex_);
        run_ = nullptr;
    }
    if (outcome.error) countUp(Error);
    if (outcomeIsLogged(outcome.text)) kw::server::XLog(Title + u"|" + outcome.text, kTaskGroup);
    Idle = true;
}

}  // namespace kw::functions::tasks
