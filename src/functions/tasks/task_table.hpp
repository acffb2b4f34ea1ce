// The task table: one slot per task file (a slot stays empty when its file was not
// a valid task file), task number = slot index + 1. One lock guards it; it is held
// only to read or change slots, never while a task ends, so that a task's own
// script may call the task functions while it is being waited for.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "functions/tasks/task_thread.hpp"
#include "kw/functions/tasks/tasks_module.hpp"

namespace kw::functions::tasks {

class TaskTable {
public:
    TaskTable(kw::script::TKwFunctionGroup& group, TaskTiming timing) : group_(group), timing_(std::move(timing)) {}
    ~TaskTable() { endAll(); }

    // Where the task files are (<root>/task).
    void setFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    const TaskTiming& timing() const { return timing_; }

    // Several instances: tasks loaded from now on run modes 1 to 4 on the leader's
    // trigger, the listing ends with "Leader" (what `leader` names), and the
    // table starts in standby. Set before the folder is loaded; an empty
    // function makes the table an instance's own again.
    void setLed(std::function<std::u16string()> leader);
    // Holds (another instance leads) or releases every task, also those loaded later.
    void setStandby(bool standby);
    // The triggered tasks, not paused, with a scheduled second s, after < s <= upTo.
    std::vector<std::shared_ptr<hSTask>> dueBetween(std::time_t after, std::time_t upTo) const;

    // Loads every file below the folder, recursively, numbered in listing order.
    // A header that is not a JSON object raises its error and the files after it
    // are not loaded.
    void loadFolder();
    // TaskLoad: false for a TaskID below 1, a name outside the task folder, an
    // unreadable file, an invalid header, a slot being reloaded, or a task asking
    // to reload itself; true otherwise (also for a missing file).
    bool loadSlot(int64_t taskId, std::u16string_view fileName);
    // TaskPause: false when there is no task under that number.
    bool pause(int64_t taskId, bool suspended);
    // {"TaskInfo":[...]}: the tasks from the highest number down, empty slots left
    // out; {"TaskInfo":[...],"Leader":"<instance id>"} when the table is led.
    std::u16string listing() const;

    void requestEndAll();
    // Ends every task, last slot first: a run still going when `deadline` has passed
    // is cancelled; then the thread is joined and the slot emptied.
    void endAll(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now());

private:
    struct Slot {
        std::shared_ptr<hSTask> task;
        bool reloading = false;
    };
    std::shared_ptr<hSTask> makeTask(TaskDefinition def, std::u16string fileName);
    void noteLoaded(size_t number, const hSTask& task) const;

    kw::script::TKwFunctionGroup& group_;
    TaskTiming timing_;
    std::filesystem::path folder_;
    std::function<std::u16string()> leader_;  // set: the table is led
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    bool standby_ = false;
};

}  // namespace kw::functions::tasks
