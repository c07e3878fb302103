/*
 * Turns task records and their updates into JSON for the front end, and picks the output line that
 * sums up a task. Both writers pass the status and the exit code through the same helpers, so a
 * record and an update spell them alike.
 */
#include "core/tasks/task.hpp"

#include <array>

namespace quarn::tasks {

namespace {

// In the order of TaskStatus, whose value is the index: failed is 2 and gives "failed". A new
// status needs its text at the same position.
constexpr std::array<std::string_view, 4> status_texts{"running", "completed", "failed",
                                                       "cancelled"};

json::Document exit_code_json(const std::optional<std::int32_t>& code) {
  return code ? json::Document(*code) : json::Document(nullptr);
}

// At least one capital or underscore must follow the prefix, so a bare "QUARN_" is not a marker.
// Neither is "QUARN_Freed", where the scan stops at the "r".
bool is_marker_line(std::string_view line) {
  constexpr std::string_view prefix = "QUARN_";
  if (!line.starts_with(prefix)) return false;
  std::size_t at = prefix.size();
  while (at < line.size() && ((line[at] >= 'A' && line[at] <= 'Z') || line[at] == '_')) ++at;
  return at > prefix.size() && (at == line.size() || line[at] == ' ' || line[at] == '|');
}

}  // namespace

std::string_view task_status_text(TaskStatus status) {
  return status_texts[static_cast<std::size_t>(status)];
}

std::optional<std::string> last_user_line(const std::vector<std::string>& logs) {
  // Searched from the newest line back. An empty line is no marker and can be the result; logs
  // that are empty or hold only markers give none.
  for (auto line = logs.rbegin(); line != logs.rend(); ++line)
    if (!is_marker_line(*line)) return *line;
  return std::nullopt;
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
