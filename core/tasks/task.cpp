#include "core/tasks/task.hpp"

#include <array>

namespace quarn::tasks {

namespace {

constexpr std::array<std::string_view, 4> status_texts{"running", "completed", "failed",
                                                       "cancelled"};

json::Document exit_code_json(const std::optional<std::int32_t>& code) {
  return code ? json::Document(*code) : json::Document(nullptr);
}

}  // namespace

std::string_view task_status_text(TaskStatus status) {
  return status_texts[static_cast<std::size_t>(status)];
}

json::Document task_to_json(const Task& task) {
  json::Document object = json::Document::object();
  object["id"] = task.id;
  object["serverId"] = task.server_id;
  object["serverName"] = task.server_name;
  object["title"] = task.title;
  object["kind"] = task.kind;
  object["status"] = task_status_text(task.status);
  object["startedAt"] = task.started_at;
  object["exitCode"] = exit_code_json(task.exit_code);
  object["logs"] = task.logs;
  return object;
}

json::Document task_update_to_json(const TaskUpdate& update) {
  json::Document object = json::Document::object();
  object["id"] = update.id;
  object["lines"] = update.lines;
  object["status"] = task_status_text(update.status);
  object["exitCode"] = exit_code_json(update.exit_code);
  object["task"] = update.task ? task_to_json(*update.task) : json::Document(nullptr);
  return object;
}

}  // namespace quarn::tasks
