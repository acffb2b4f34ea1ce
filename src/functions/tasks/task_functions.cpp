// The task functions and the module TdmTasks that owns the task table.
#include "functions/tasks/leader_settings.hpp"
#include "functions/tasks/task_table.hpp"
#include "kw/functions/support/conventions.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/functions/tasks/tasks_module.hpp"

namespace kw::functions {
namespace {

using tasks::TaskTable;

constexpr KindSet kTaskId = kInteger | kFloat;

void FnTaskInfoExecute(Call& call) { call.setText(call.state<TaskTable>().listing()); }

void fnTaskPauseExecute(Call& call) {
    call.setBoolean(call.state<TaskTable>().pause(call.integer(0), call.boolean(1)));
}

void FnTaskLoadExecute(Call& call) { call.setBoolean(call.state<TaskTable>().loadSlot(call.integer(0), call.text(1))); }

constexpr FunctionSpec kTable[] = {
    // TaskInfo ignores whatever arguments it is given.
    {.name = u"TaskInfo", .style = ArgStyle::WholeText, .handler = FnTaskInfoExecute},
    {.name = u"TaskPause",
     .arity = exactly(2),
     .checks = {kTaskId, kBoolean},
     .signature = u"TaskPause(TaskID,Suspended)",
     .example = u"TaskPause(0,true)",
     .failure = FailureStyle::Absorbed,
     .handler = fnTaskPauseExecute,
     .fallback = presetFalse},
    {.name = u"TaskLoad",
     .arity = exactly(2),
     .checks = {kTaskId, kText},
     .signature = u"TaskLoad(TaskID,ScriptFileName)",
     .example = u"TaskLoad(0,'test.api')",
     .failure = FailureStyle::Absorbed,
     .handler = FnTaskLoadExecute,
     .fallback = presetFalse},
};

class TdmTasks final : public FunctionModule, public TaskControl {
public:
    explicit TdmTasks(TaskTiming timing) : timing_(std::move(timing)) {}

    std::u16string_view name() const noexcept override { return u"TdmTasks"; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override {
        table_ = std::make_unique<TaskTable>(group, timing_);
        kw::functions::registerFunctions(group, kTable, table_.get());
    }
    void start(const ModuleEnvironment& env) override {
        endRequestedAt_.reset();
        if (!table_) return;
        table_->setFolder(env.root / "task");
        table_->setLed({});  // until the settings say otherwise
        if (!env.readOnly) leadership_ = tasks::startLeadership(env, *table_, timing_);
    }
    void stop() override {
        if (!table_) return;
        if (leadership_) leadership_->stop();  // when the end was not asked for first
        auto deadline = (endRequestedAt_ ? *endRequestedAt_ : std::chrono::steady_clock::now()) + timing_.stopGrace;
        table_->endAll(deadline);
    }

    void loadTaskFolder() override {
        if (table_) table_->loadFolder();
    }
    std::u16string taskListing() const override { return table_ ? table_->listing() : u"{\"TaskInfo\":[]}"; }
    void requestEndAll() override {
        if (!endRequestedAt_) endRequestedAt_ = std::chrono::steady_clock::now();
        // The lease goes first: the seconds from here on are another instance's to
        // check, as the tasks here start no further run.
        if (leadership_) leadership_->stop();
        if (table_) table_->requestEndAll();
    }

private:
    TaskTiming timing_;
    std::unique_ptr<TaskTable> table_;
    std::unique_ptr<tasks::TaskLeadership> leadership_;  // kept until the next start: the table asks it
    std::optional<std::chrono::steady_clock::time_point> endRequestedAt_;
};

}  // namespace

std::unique_ptr<FunctionModule> makeTasksModule() { return makeTasksModule(TaskTiming{}); }
std::unique_ptr<FunctionModule> makeTasksModule(TaskTiming timing) {
    return std::make_unique<TdmTasks>(std::move(timing));
}

TaskControl* taskControlOf(FunctionModule& module) noexcept { return dynamic_cast<TaskControl*>(&module); }

}  // namespace kw::functions
