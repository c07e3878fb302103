#pragma once
// The record of one background task and the update the front end receives about it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::tasks {

enum class TaskStatus { running, completed, failed, cancelled };

// "running", "completed", "failed", "cancelled".
std::string_view task_status_text(TaskStatus status);

// The last output line that is meant for the user: lines that a script prints for the program to
// read ("QUARN_" and capitals, then the end, a blank or "|", as in "QUARN_FREED|2048") are left
// out, since a failed task is summed up by its last line.
std::optional<std::string> last_user_line(const std::vector<std::string>& logs);

inline constexpr std::size_t max_task_lines = 2000;

struct Task {
  std::string id;
  std::string server_id;
  std::string server_name;
  std::string title;
  std::string kind;
  TaskStatus status = TaskStatus::running;
  std::uint64_t started_at = 0;  // milliseconds since the Unix epoch
  std::optional<std::int32_t> exit_code;
  std::vector<std::string> logs;  // oldest first, at most max_task_lines
};

// The payload of "task-update".
struct TaskUpdate {
  std::string id;
  std::vector<std::string> lines;
  TaskStatus status = TaskStatus::running;
  std::optional<std::int32_t> exit_code;
  std::optional<Task> task;  // the whole record in a task's first update only
};

// Keys id, serverId, serverName, title, kind, status, startedAt, exitCode, logs.
json::Document task_to_json(const Task& task);
// Keys id, lines, status, exitCode, task.
json::Document task_update_to_json(const TaskUpdate& update);

}  // namespace quarn::tasks
