#pragma once
// Background tasks: long remote jobs tracked in memory. A task's run feeds its output queue; the
// task's flusher moves the output into the record in batches and reports each batch as a
// "task-update"; a finished task leaves one activity entry.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/activity/activity_log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/stream_exec.hpp"
#include "core/store/server.hpp"
#include "core/tasks/output_queue.hpp"
#include "core/tasks/task.hpp"

namespace quarn::tasks {

inline constexpr auto task_batch_interval = std::chrono::milliseconds(100);

// Every task of this process. The two locks are never held together nor across a wait.
struct Tasks {
  std::mutex list_mutex;
  std::deque<Task> list;  // newest first

  std::mutex stops_mutex;
  // From the start of a task's remote command until its flusher ends or it is cancelled.
  std::map<std::string, ssh::StopHandle> stops;
};

struct TaskLine {
  std::string text;
};
struct TaskExit {
  std::int32_t code;
};
using TaskOutput = std::variant<TaskLine, TaskExit>;

// Where a task reports: its "task-update" events (emitting never fails) and the activity log.
struct TaskReporting {
  std::function<void(const TaskUpdate&)> emit;
  std::shared_ptr<activity::ActivityLog> activity;
};

// Lists a new running task of `server` at the front and emits its first update, which carries
// the whole record. Returns the task's id.
std::string register_task(Tasks& tasks, const store::Server& server, std::string title,
                          std::string kind, const TaskReporting& reporting);

// Moves the task's output into its record, one batch at a time, until the batch that carries the
// exit code; then forgets the task's stop handle.
runtime::Task<void> task_output_flusher(std::shared_ptr<Tasks> tasks, TaskReporting reporting,
                                        std::string id, std::string server_name, std::string title,
                                        std::string script, QueueReader<TaskOutput> output);

// Registers the task and starts `script` on the session; returns the task id once the remote
// command has started (a start failure ends the task as failed, with the reason as its output).
runtime::Task<std::string> start_task_run(std::shared_ptr<Tasks> tasks,
                                          std::shared_ptr<ssh::Session> session,
                                          store::Server server, std::string title, std::string kind,
                                          std::string script, bool sudo, TaskReporting reporting);

// Marks a running task cancelled and stops its run; anything else is left alone.
void cancel_task(Tasks& tasks, std::string_view id, const TaskReporting& reporting);

// Copies of every record, newest first.
std::vector<Task> list_tasks(Tasks& tasks);

// Removes every task that is not running.
void clear_tasks(Tasks& tasks);

}  // namespace quarn::tasks
