// hSTask: one loaded task on its own thread. The thread waits for its schedule,
// runs the script, records the outcome and waits again until its end is asked for.
//
// Pause and end are flags the loop honours between runs; a run in progress is
// never stopped by them. Only cancelRun() (the stop sequence, after its grace)
// cuts a run short, through the run's scope.
//
// When several instances share the tasks, one leads (task_leadership.hpp): a task
// of modes 1 to 4 then looks at no clock of its own and runs when the leader's
// schedule check triggers it, and every task of an instance that does not lead is
// held in standby (the loop waits as when paused, without showing as paused).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "kw/functions/tasks/task_file.hpp"
#include "kw/functions/tasks/tasks_module.hpp"

namespace kw::script {
class RunScope;
class TKwFunctionGroup;
}  // namespace kw::script

namespace kw::functions::tasks {

inline constexpr int32_t kCounterCap = 999;
inline constexpr char16_t kTaskGroup[] = u"Task";

class hSTask {
public:
    // A task ready to start; nothing runs until start(). `triggered`: modes 1 to 4
    // run on trigger() instead of their own schedule check.
    hSTask(TaskDefinition def, std::u16string fileName, kw::script::TKwFunctionGroup& group, TaskTiming timing,
           bool triggered = false);
    ~hSTask();  // ends the task (see end())
    hSTask(const hSTask&) = delete;
    hSTask& operator=(const hSTask&) = delete;

    void start();
    // Sets or releases the pause: a paused task starts no further run.
    void setPaused(bool paused);
    // Asks the loop to end; it leaves at its next wait (a run in progress finishes).
    void requestEnd();
    // Holds or releases the loop while another instance leads.
    void setStandby(bool standby);
    // A triggered task: a scheduled second has come; it runs once (triggers that
    // come during a run make one more run after it).
    void trigger();
    bool triggered() const { return triggered_; }
    // Cancels the run in progress, if any (its script ends with the cancel error).
    void cancelRun();
    // requestEnd, then waits until the thread has finished.
    void end();
    // Whether the calling thread is this task's own.
    bool isOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    const int32_t Mode;
    const std::u16string Time;
    const std::u16string Title;
    const std::u16string Script;
    const std::u16string FName;
    std::atomic<bool> Idle{true};
    std::atomic<int32_t> Job{0};
    std::atomic<int32_t> Error{0};

    bool terminated() const { return endRequested_.load(); }
    bool suspended() const { return paused_.load(); }
    bool finished() const { return finished_.load(); }

private:
    // Changes what the loop waits for, under its lock, and wakes it.
    template <class Change>
    void wakeAfter(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        wake_.notify_all();
    }
    void execute();  // the schedule loop
    // Waits `span` of unpaused time; false when the end was asked for. `wasPaused`
    // tells whether a pause fell into the wait.
    bool waitRunning(std::chrono::milliseconds span, bool& wasPaused);
    // Waits for a trigger; false when the end was asked for.
    bool waitTriggered();
    void runOnce();
    std::time_t now() const;

    kw::script::TKwFunctionGroup& group_;
    TaskTiming timing_;
    std::atomic<bool> endRequested_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> standby_{false};
    const bool triggered_;
    bool due_ = false;  // a trigger not yet run (guarded by mutex_)
    std::mutex mutex_;  // guards the waits and run_
    std::condition_variable wake_;
    kw::script::RunScope* run_ = nullptr;
    bool cancelRequested_ = false;
    std::time_t startedAt_ = 0;
    std::thread thread_;
};

// Adds 1 to a counter, keeping it at most kCounterCap.
void countUp(std::atomic<int32_t>& counter);

}  // namespace kw::functions::tasks
