// The [Task] settings of several instances sharing the task table:
//   Leader=pg|redis    who runs the tasks is decided by a lease in that store
//                      (blank: this instance runs its tasks alone)
//   LeaseSeconds=15    a dead leader is replaced within this time
//   LeaseName=kwelbrix the lease's name, the same on every instance of one group
//   LeaderDatabase=... Leader=pg: the connection definition of the database
//   LeaderRedis=host:port, LeaderRedisPassword=...   Leader=redis: the server
#pragma once

#include <memory>

#include "functions/tasks/task_leadership.hpp"
#include "kw/functions/support/function_module.hpp"

namespace kw::functions::tasks {

// The leadership the settings ask for, started, with the table led by it; none
// when [Task] Leader is blank. An unknown Leader is logged, and the table then
// stays in standby: no instance could tell which one is to run the tasks. A
// LeaderRedis that is no address throws std::invalid_argument (the start fails).
std::unique_ptr<TaskLeadership> startLeadership(const ModuleEnvironment& env, TaskTable& table,
                                                const TaskTiming& timing);

}  // namespace kw::functions::tasks
