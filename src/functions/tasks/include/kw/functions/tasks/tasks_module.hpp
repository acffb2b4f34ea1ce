// The task module (TdmTasks): the scheduled tasks of the task folder and the
// functions TaskInfo, TaskPause and TaskLoad.
//
// The server drives the table through TaskControl: it loads the task folder 1.5 s
// after start, writes the task report and asks every task to end at the start of
// its stop sequence; the module's stop() then waits for runs still going, up to
// the stop grace counted from that request, cancels what is left and joins every
// task thread, so that the process always ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kw/functions/support/function_module.hpp"

namespace kw::functions {

// The wall clock the schedules of modes 1 to 4 read (tests set their own).
using TaskClock = std::function<std::chrono::system_clock::time_point()>;

struct TaskTiming {
    TaskClock clock;                             // empty: the system clock
    std::chrono::milliseconds round{1000};       // how often modes 1-4 look at the clock
    std::chrono::milliseconds stopGrace{60000};  // runs still going get this long at a stop
};

class TaskControl {
public:
    virtual ~TaskControl() = default;
    // Loads every file below <root>/task into the table (the designed Timer2 step).
    virtual void loadTaskFolder() = 0;
    // The task listing as TaskInfo returns it.
    virtual std::u16string taskListing() const = 0;
    // Asks every task to end (a run in progress finishes, or is cancelled by stop()).
    virtual void requestEndAll() = 0;
};

std::unique_ptr<FunctionModule> makeTasksModule();
std::unique_ptr<FunctionModule> makeTasksModule(TaskTiming timing);

// The module's control, when `module` is the task module.
TaskControl* taskControlOf(FunctionModule& module) noexcept;

}  // namespace kw::functions
