/*
 * Runs remote commands as tasks whose records outlive the run, until they are cleared.
 * start_task_run lists the task, starts the command with callbacks that fill a queue, and spawns
 * the flusher, which moves the queued output into the record and settles the final status.
 * cancel_task marks the record first and then fires the stop handle. Records and stop handles have
 * separate locks, and events are emitted with neither held.
 */
#include "core/tasks/tasks.hpp"

#include <algorithm>

#include "core/text/id_text.hpp"

namespace quarn::tasks {

namespace {

std::uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives 0; the cast alone would turn a negative count into a huge one.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// The pointer leads into the list itself, so the caller must hold list_mutex until it is done with
// it.
Task* find_task(Tasks& tasks, std::string_view id) {
  auto it = std::ranges::find(tasks.list, id, &Task::id);
  return it == tasks.list.end() ? nullptr : &*it;
}

// A line joins the batch, while an exit fills exit_code, which also tells the flusher that this
// batch is the last.
void take_output(const TaskOutput& message, std::vector<std::string>& batch,
                 std::optional<std::int32_t>& exit_code) {
  if (const auto* line = std::get_if<TaskLine>(&message))
    batch.push_back(line->text);
  else
    exit_code = std::get<TaskExit>(message).code;
}

// Takes the task's stop handle out of the table and fires it; after the run has ended that only
// forgets it.
void stop_run(Tasks& tasks, const std::string& id) {
  // As the handle leaves the table under the lock, only one of several callers can fire it, and
  // the firing itself happens with the lock released.
  ssh::StopHandle handle;
  {
    std::lock_guard guard(tasks.stops_mutex);
    auto it = tasks.stops.find(id);
    if (it == tasks.stops.end()) return;
    handle = std::move(it->second);
    tasks.stops.erase(it);
  }
  handle.stop();
}

}  // namespace

std::string register_task(Tasks& tasks, const store::Server& server, std::string title,
                          std::string kind, const TaskReporting& reporting) {
  Task task{text::new_id_text(), server.id,       server.name,
            std::move(title),   std::move(kind), TaskStatus::running,
            now_millis(),       std::nullopt,    {}};
  {
    std::lock_guard guard(tasks.list_mutex);
    // The list gets a copy, so the update below can carry the original without reading the list
    // outside the lock.
    tasks.list.push_front(task);
  }
  // Copied out before the record is moved into the update.
  std::string id = task.id;
  reporting.emit({id, {}, TaskStatus::running, std::nullopt, std::move(task)});
  return id;
}

runtime::Task<void> task_output_flusher(std::shared_ptr<Tasks> tasks, TaskReporting reporting,
                                        std::string id, std::string server_name, std::string title,
                                        std::string script, QueueReader<TaskOutput> output) {
  while (auto first = co_await output.next()) {
    const auto opened = std::chrono::steady_clock::now();
    std::vector<std::string> batch;
    std::optional<std::int32_t> exit_code;
    take_output(*first, batch, exit_code);
    // The interval counts from the opening of the batch: if 1 ms has passed, the wait is 99 ms.
    // When the first message is already the exit, nothing more is awaited and the end is reported
    // at once.
    if (!exit_code) {
      co_await runtime::sleep_for(task_batch_interval -
                                  (std::chrono::steady_clock::now() - opened));
    }
    while (auto more = output.try_next()) take_output(*more, batch, exit_code);

    std::optional<TaskStatus> status;
    std::optional<std::string> last_line;
    {
      std::lock_guard guard(tasks->list_mutex);
      if (Task* task = find_task(*tasks, id)) {
        task->logs.insert(task->logs.end(), batch.begin(), batch.end());
        // Drops the oldest lines beyond the limit: 1990 stored and 30 new make 2020, so the first
        // 20 go. The update sent below still carries the whole batch.
        if (task->logs.size() > max_task_lines)
          task->logs.erase(task->logs.begin(),
                           task->logs.end() - static_cast<std::ptrdiff_t>(max_task_lines));
        if (exit_code) {
          // A cancel counts once the stop confirmed that the run and its clean-up ended (-2);
          // otherwise what is left on the server is unknown and the task has failed.
          if (task->status != TaskStatus::cancelled || *exit_code == -1)
            task->status = *exit_code == 0 ? TaskStatus::completed : TaskStatus::failed;
          task->exit_code = exit_code;
        }
        status = task->status;
        // Taken from the record and not from the batch, since the exit may come in a batch without
        // lines.
        if (exit_code) last_line = last_user_line(task->logs);
      }
    }
    // A cancelled task that was cleared meanwhile: the page no longer lists it.
    if (!status) break;

    // A cancelled task leaves no activity entry. For exit code 2 the detail is "Failed: disk full"
    // if that was the last line for the user, or "Failed: exit 2" if there was none.
    if (exit_code && *status != TaskStatus::cancelled) {
      const bool finished = *exit_code == 0;
      std::string detail = finished    ? "Finished"
                           : last_line ? "Failed: " + *last_line
                                       : "Failed: exit " + std::to_string(*exit_code);
      reporting.activity->record_activity(
          server_name, title, std::move(detail), script,
          finished ? activity::ActivityKind::task : activity::ActivityKind::error);
    }
    reporting.emit({id, std::move(batch), *status, exit_code, std::nullopt});
    if (exit_code) break;
  }
  stop_run(*tasks, id);
}

runtime::Task<std::string> start_task_run(std::shared_ptr<Tasks> tasks,
                                          std::shared_ptr<ssh::Session> session,
                                          store::Server server, std::string title, std::string kind,
                                          std::string script, bool sudo, TaskReporting reporting) {
  // Listed before the command starts, so the page can show and cancel the task while the start is
  // still awaited.
  std::string id = register_task(*tasks, server, title, std::move(kind), reporting);
  auto [writer, reader] = make_output_queue<TaskOutput>();
  ssh::StreamSink sink{[writer](std::string line) { writer->push(TaskLine{std::move(line)}); },
                       [writer](int code) { writer->push(TaskExit{code}); }};
  // Leaves the sink's callbacks as the writer's owners, so the queue closes when they are gone.
  writer.reset();
  ssh::StopHandle stop =
      co_await ssh::stream_exec(std::move(session), script, sudo, std::move(sink));
  {
    // The handle is stored before the status is read below, while cancel_task sets the status
    // before it looks for a handle. Whichever comes first, one side sees the other's step and the
    // cancel is not lost. If both do, the later stop_run finds no entry.
    std::lock_guard guard(tasks->stops_mutex);
    tasks->stops.insert_or_assign(id, std::move(stop));
  }
  // A cancel that came while the command was starting found no handle to fire: fire it now.
  bool cancelled;
  {
    std::lock_guard guard(tasks->list_mutex);
    Task* task = find_task(*tasks, id);
    // A missing record also means cancelled: clear_tasks spares running tasks, and before the
    // flusher starts only a cancel changes the status.
    cancelled = !task || task->status == TaskStatus::cancelled;
  }
  if (cancelled) stop_run(*tasks, id);
  // Spawned after a cancel too, since the run's last output and exit code still have to reach the
  // record.
  asio::co_spawn(runtime::io(),
                 task_output_flusher(tasks, std::move(reporting), id, server.name, std::move(title),
                                     std::move(script), std::move(reader)),
                 asio::detached);
  co_return id;
}

void cancel_task(Tasks& tasks, std::string_view id, const TaskReporting& reporting) {
  {
    std::lock_guard guard(tasks.list_mutex);
    Task* task = find_task(tasks, id);
    // Checked and changed under one lock, so of two cancels only the first goes on to stop the run
    // and emit. A task that has already ended keeps its status.
    if (!task || task->status != TaskStatus::running) return;
    task->status = TaskStatus::cancelled;
  }
  stop_run(tasks, std::string(id));
  // The exit code is not known yet; the flusher reports it in a later update if the record is
  // still listed.
  reporting.emit({std::string(id), {}, TaskStatus::cancelled, std::nullopt, std::nullopt});
}

std::vector<Task> list_tasks(Tasks& tasks) {
  std::lock_guard guard(tasks.list_mutex);
  return {tasks.list.begin(), tasks.list.end()};
}

void clear_tasks(Tasks& tasks) {
  std::lock_guard guard(tasks.list_mutex);
  // This can remove a cancelled task whose run is still ending. Its flusher then finds no record
  // at the next batch and ends without an update.
  std::erase_if(tasks.list, [](const Task& task) { return task.status != TaskStatus::running; });
}

}  // namespace quarn::tasks
