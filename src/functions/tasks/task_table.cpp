/*
 * Keeps the loaded tasks in numbered slots and starts, replaces, pauses, lists and ends them.
 * Files become tasks through parseTaskFile and makeTask, all at once in loadFolder or one at a
 * time in loadSlot. mutex_ guards the slots; a task to be ended is first set aside by pointer and
 * joined after the lock is released, since its script may be calling into the table. The standby
 * state is kept here as well, so that a task loaded later starts out like the others.
 */
#include "functions/tasks/task_table.hpp"

#include <fstream>
#include <iterator>

#include "functions/tasks/task_schedule.hpp"
#include "kw/host/capacity_text.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/file_search.hpp"
#include "kw/host/script_text.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::tasks {
namespace {

using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;

std::u16string boolText(bool b) { return b ? u"true" : u"false"; }
std::u16string number(int64_t n) { return utf8ToUtf16(std::to_string(n)); }

// A TaskLoad name inside the task folder: relative, no ".." part ("\" reads as "/").
std::optional<std::filesystem::path> nameInFolder(std::u16string_view name) {
    std::u16string slashed(name);
    for (auto& c : slashed)
        if (c == u'\\') c = u'/';
    std::filesystem::path p(utf16ToUtf8(slashed));
    if (p.empty() || p.is_absolute()) return std::nullopt;
    // Parts are compared whole: "a/../b" is refused, while a file called "a..b" passes.
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    return p;
}

std::u16string fileNameOf(const std::filesystem::path& p) { return utf8ToUtf16(p.filename().string()); }

}  // namespace

// Whether the task is triggered is fixed here from leader_, so a later setLed does not change
// tasks that already exist.
std::shared_ptr<hSTask> TaskTable::makeTask(TaskDefinition def, std::u16string fileName) {
    return std::make_shared<hSTask>(std::move(def), std::move(fileName), group_, timing_, bool(leader_));
}

void TaskTable::setLed(std::function<std::u16string()> leader) {
    leader_ = std::move(leader);
    // A led table starts held, until setStandby(false) says that this instance leads; an own table
    // is released at once.
    setStandby(bool(leader_));
}

void TaskTable::setStandby(bool standby) {
    std::lock_guard lock(mutex_);
    // Remembered under the same lock that covers the loop, so a task being put into a slot
    // meanwhile gets the new state one way or the other.
    standby_ = standby;
    for (auto& slot : slots_)
        if (slot.task) slot.task->setStandby(standby);
}

std::vector<std::shared_ptr<hSTask>> TaskTable::dueBetween(std::time_t after, std::time_t upTo) const {
    std::vector<std::shared_ptr<hSTask>> due;
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_) {
        const auto& task = slot.task;
        // Mode 0 has to be left out before scheduledBetween, which would read an interval such as
        // "120000" as a daily time, noon.
        if (!task || !task->triggered() || task->Mode == 0 || task->suspended() || task->terminated()) continue;
        // The shared pointer keeps the task alive for the caller even when its slot is replaced
        // after the lock is gone.
        if (scheduledBetween(task->Mode, task->Time, after, upTo)) due.push_back(task);
    }
    return due;
}

void TaskTable::noteLoaded(size_t taskNumber, const hSTask& task) const {
    kw::server::wLogShow(u"Task " + number(int64_t(taskNumber)) + u" | " + task.FName + u" - " + task.Title);
}

void TaskTable::loadFolder() {
    std::vector<std::u16string> files;
    std::u16string folder = utf8ToUtf16(folder_.string());
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    kw::server::SearchFileExt(folder, u"*", files);
    // Declared before the lock, so that when a file raises an error the lock is released first and
    // the tasks collected here are ended by their destructors after it.
    std::vector<std::shared_ptr<hSTask>> replaced;  // a folder loaded twice replaces its tasks
    std::unique_lock lock(mutex_);
    // The table never shrinks here: with 5 slots and 3 files, slots 4 and 5 keep their tasks.
    slots_.resize(std::max(slots_.size(), files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        std::filesystem::path file(utf16ToUtf8(files[i]));
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) continue;
        std::optional<TaskDefinition> def = parseTaskFile(readTaskFile(file));
        if (!def) {
            kw::server::wLogShow(u"Task " + number(int64_t(i) + 1) + u" | " + fileNameOf(file) +
                                 u" is invalid task file.");
            continue;
        }
        auto task = makeTask(std::move(*def), fileNameOf(file));
        if (slots_[i].task) replaced.push_back(std::move(slots_[i].task));
        // Set before start(), so that the new thread finds the hold at its first wait.
        task->setStandby(standby_);
        slots_[i].task = task;
        task->start();
        noteLoaded(i + 1, *task);
    }
    lock.unlock();
    for (auto& task : replaced) task->end();
}

bool TaskTable::loadSlot(int64_t taskId, std::u16string_view fileName) {
    if (taskId < 1) return false;
    auto name = nameInFolder(fileName);
    if (!name) return false;
    std::filesystem::path file = folder_ / *name;
    size_t index;
    std::shared_ptr<hSTask> old;
    {
        std::lock_guard lock(mutex_);
        index = static_cast<size_t>(taskId - 1);
        // A number beyond the table gets the next new slot, not the slot asked for: with 3 slots,
        // TaskID 10 becomes task 4.
        if (index >= slots_.size()) {
            slots_.emplace_back();
            index = slots_.size() - 1;
        }
        if (slots_[index].reloading) return false;
        old = slots_[index].task;
        if (old && old->isOwnThread()) return false;  // would wait for itself
        // Claims the slot while the lock is given up below; a second loadSlot for it returns false
        // instead of ending and replacing the same task twice.
        slots_[index].reloading = true;
    }
    // Gives the claim back on the ways out that leave the slot's task as it is. The slot is
    // reached by index each time, since slots_ may have grown and moved its elements meanwhile.
    auto done = [&](bool result) {
        std::lock_guard lock(mutex_);
        slots_[index].reloading = false;
        return result;
    };
    try {
        std::error_code ec;
        // The old task has not been touched up to here, so a missing or invalid file leaves it
        // running.
        if (!std::filesystem::exists(file, ec)) return done(true);
        std::optional<TaskDefinition> def = parseTaskFile(readTaskFile(file));
        if (!def) {
            kw::server::wLogShow(u"Task " + number(int64_t(index) + 1) + u" | " + fileNameOf(file) +
                                 u" is invalid task file.");
            return done(true);
        }
        if (old) old->end();  // outside the lock: its run may call the task functions
        auto task = makeTask(std::move(*def), fileNameOf(file));
        {
            std::lock_guard lock(mutex_);
            task->setStandby(standby_);
            // `old` still points to the previous task, so this assignment does not run its
            // destructor under the lock.
            slots_[index].task = task;
            slots_[index].reloading = false;
        }
        task->start();
        noteLoaded(index + 1, *task);
        return true;
    } catch (...) {
        return done(false);
    }
}

bool TaskTable::pause(int64_t taskId, bool suspended) {
    std::lock_guard lock(mutex_);
    if (taskId < 1 || static_cast<size_t>(taskId) > slots_.size()) return false;
    auto& task = slots_[static_cast<size_t>(taskId - 1)].task;
    if (!task) return false;
    // Only sets a flag and wakes the loop, so it does not wait for a run in progress and may be
    // done under the lock.
    task->setPaused(suspended);
    return true;
}

std::u16string TaskTable::listing() const {
    std::u16string out = u"{\"TaskInfo\":[";
    std::lock_guard lock(mutex_);
    bool first = true;
    // The test comes before the decrement, so i runs from the last index to 0 and an empty table
    // is left at once.
    for (size_t i = slots_.size(); i-- > 0;) {
        const auto& task = slots_[i].task;
        if (!task) continue;
        if (!first) out += u",";
        first = false;
        out += u"{\"Task\":" + kw::server::formatThousands(int64_t(i) + 1);
        out += u",\"Title\":\"" + task->Title + u"\"";
        out += u",\"Mode\":" + number(task->Mode);
        out += u",\"Time\":\"" + task->Time + u"\"";
        out += u",\"FName\":\"" + task->FName + u"\"";
        out += u",\"Terminated\":" + boolText(task->terminated());
        out += u",\"Suspended\":" + boolText(task->suspended());
        out += u",\"Idle\":" + boolText(task->Idle.load());
        out += u",\"Job\":" + number(task->Job.load());
        out += u",\"Error\":" + number(task->Error.load()) + u"}";
    }
    out += u"]";
    // Called with mutex_ held: the function must not call back into a table method that takes the
    // lock, or it would wait for itself.
    if (leader_) out += u",\"Leader\":\"" + leader_() + u"\"";
    return out + u"}";
}

// Returns without waiting, so all tasks can wind down at the same time before endAll joins them.
void TaskTable::requestEndAll() {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_)
        if (slot.task) slot.task->requestEnd();
}

void TaskTable::endAll(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<hSTask>> ending;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = slots_.size(); i-- > 0;) {
            if (!slots_[i].task) continue;
            slots_[i].task->requestEnd();
            // Moving the pointer out empties the slot at once, so the listing and pause no longer
            // find the task while it is waited for.
            ending.push_back(std::move(slots_[i].task));
        }
    }
    // Runs still going get until the deadline, then they are cancelled.
    for (auto& task : ending) {
        // The deadline is shared by all tasks, not given to each: when the first one uses it up,
        // the next ones still running are cancelled without further waiting.
        while (!task->finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Must come before end(), which would otherwise join a thread whose script may go on for
        // as long as it likes.
        task->cancelRun();
        task->end();
    }
}

}  // namespace kw::functions::tasks
