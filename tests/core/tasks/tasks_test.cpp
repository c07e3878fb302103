/*
 * Checks the life of a task without a server: it is registered, its output is batched into updates
 * and kept in its record, and its end is reported and logged. The fixture's start() does what a
 * real start does around the remote command, and the test plays the command by pushing lines and
 * an exit into the queue. Updates are collected under a mutex as the flusher runs on its own. The
 * order matters: push the exit, call finish(), then look at the results.
 */
#include "core/tasks/tasks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json/strict_reader.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::tasks {
namespace {

using namespace std::chrono_literals;

// The order of the members counts: the reporting object is built from dir and its callback fills
// updates under mutex, so these come before it and are destroyed after it.
struct TaskFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  std::mutex mutex;
  std::vector<TaskUpdate> updates;
  TaskReporting reporting{[this](const TaskUpdate& update) {
                            std::lock_guard guard(mutex);
                            updates.push_back(update);
                          },
                          std::make_shared<activity::ActivityLog>(
                              activity::activity_file(dir.path()), std::chrono::hours(1))};
  store::Server server = [] {
    store::Server s;
    s.id = "srv-1";
    s.name = "web-1";
    return s;
  }();

  struct Running {
    std::string id;
    std::shared_ptr<QueueWriter<TaskOutput>> output;
    std::future<void> flusher;
  };

  // Registering sends the first update, so one is already recorded when this returns. The stop
  // handle is an empty one, which lets cancel_task find an entry without any remote run behind it.
  Running start(const std::string& script = "apt-get upgrade -y") {
    std::string id = register_task(*tasks, server, "Upgrade", "Updates", reporting);
    {
      // Held only for this insertion, since the flusher needs the same map to remove the entry at
      // its end.
      std::lock_guard guard(tasks->stops_mutex);
      tasks->stops.emplace(id, ssh::StopHandle{});
    }
    auto [writer, reader] = make_output_queue<TaskOutput>();
    auto flusher = runtime::spawn_future(task_output_flusher(tasks, reporting, id, server.name,
                                                             "Upgrade", script, std::move(reader)));
    // The local writer ends with this function, so the returned struct holds the test's only one.
    // That is why resetting it in finish() closes the queue.
    return {id, writer, std::move(flusher)};
  }

  // Closes the queue and waits for the flusher. After that no further update comes from this run
  // and its record is final.
  void finish(Running& run) {
    run.output.reset();
    ASSERT_EQ(run.flusher.wait_for(5s), std::future_status::ready);
  }

  std::vector<TaskUpdate> recorded() {
    std::lock_guard guard(mutex);
    return updates;
  }

  // A missing task is reported as a failure and an empty record is returned, so the checks that
  // follow still run.
  Task record(const std::string& id) {
    for (auto& task : list_tasks(*tasks))
      if (task.id == id) return task;
    ADD_FAILURE() << "no task " << id;
    return {};
  }
};

TEST_F(TaskFixture, TheFirstUpdateCarriesTheRecordAndTheLastTheEnd) {
  auto run = start();
  run.output->push(TaskExit{0});
  finish(run);

  auto seen = recorded();
  // A run without output gives just two updates, the start and the end; no empty batch is sent in
  // between.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, run.id);
  EXPECT_EQ(seen[0].status, TaskStatus::running);
  ASSERT_TRUE(seen[0].task.has_value());
  EXPECT_EQ(json::to_value(task_to_json(*seen[0].task))["serverName"], "web-1");
  EXPECT_FALSE(seen[0].exit_code.has_value());
  EXPECT_TRUE(seen[1].lines.empty());
  EXPECT_EQ(seen[1].status, TaskStatus::completed);
  EXPECT_EQ(seen[1].exit_code, 0);
  EXPECT_FALSE(seen[1].task.has_value());

  const auto json = json::to_value(task_to_json(record(run.id)));
  EXPECT_EQ(json["status"], "completed");
  EXPECT_EQ(json["exitCode"], 0);
  EXPECT_EQ(json["kind"], "Updates");
  EXPECT_EQ(json["serverId"], "srv-1");
  // The start time is in milliseconds. A value in seconds would be about a thousand times too
  // small and fail here.
  EXPECT_GT(json["startedAt"].get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST_F(TaskFixture, TheEndOfATaskIsRecordedInTheActivityLog) {
  struct Case {
    std::vector<std::string> lines;
    std::int32_t code;
    TaskStatus status;
    std::string detail;
    activity::ActivityKind kind;
  };
  // How the detail is chosen: code 0 gives "Finished" whatever was printed. Any other code gives
  // the last line meant for people, or "exit" with the code if there is none. With the lock error
  // followed by the QUARN_FREED line, the search steps back over the latter and takes the error.
  // The last case shows that starting with QUARN_ is not enough for a line to be skipped.
  const Case cases[] = {
      {{}, 0, TaskStatus::completed, "Finished", activity::ActivityKind::task},
      {{"done"}, 0, TaskStatus::completed, "Finished", activity::ActivityKind::task},
      {{}, 3, TaskStatus::failed, "Failed: exit 3", activity::ActivityKind::error},
      {{"a", "E: broken"},
       100,
       TaskStatus::failed,
       "Failed: E: broken",
       activity::ActivityKind::error},
      {{"Could not start the command."},
       -1,
       TaskStatus::failed,
       "Failed: Could not start the command.",
       activity::ActivityKind::error},
      // Lines printed for the program to read are no summary for the user.
      {{"== Package cache", "E: Could not get lock", "QUARN_FREED|2048000"},
       100,
       TaskStatus::failed,
       "Failed: E: Could not get lock",
       activity::ActivityKind::error},
      {{"QUARN_RESULT restored"}, 1, TaskStatus::failed, "Failed: exit 1", activity::ActivityKind::error},
      {{"QUARN_lost: not a marker"}, 1, TaskStatus::failed, "Failed: QUARN_lost: not a marker",
       activity::ActivityKind::error},
  };
  for (const auto& c : cases) {
    auto run = start("echo; exit " + std::to_string(c.code));
    for (const auto& line : c.lines) run.output->push(TaskLine{line});
    run.output->push(TaskExit{c.code});
    finish(run);
    EXPECT_EQ(record(run.id).status, c.status) << c.detail;
    EXPECT_EQ(record(run.id).exit_code, c.code);
    // The log is shared by all rounds of the loop and lists the newest entry first, so the front
    // belongs to the task that has just ended.
    const auto entry = reporting.activity->activity_entries().front();
    EXPECT_EQ(entry.detail, c.detail);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.server, "web-1");
    EXPECT_EQ(entry.title, "Upgrade");
    EXPECT_EQ(entry.command, "echo; exit " + std::to_string(c.code));
  }
  EXPECT_EQ(reporting.activity->activity_entries().size(), std::size(cases));
}

TEST_F(TaskFixture, OutputIsBatchedAndTheRecordKeepsTheLastLines) {
  auto run = start();
  run.output->push(TaskLine{"a"});
  run.output->push(TaskLine{"b"});
  // Lets "a" and "b" go out as a batch of their own, which makes the count of three updates below
  // hold.
  std::this_thread::sleep_for(task_batch_interval * 3);
  for (int i = 0; i < 2500; ++i) run.output->push(TaskLine{std::to_string(i)});
  run.output->push(TaskExit{0});
  finish(run);

  auto seen = recorded();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen[1].status, TaskStatus::running);
  EXPECT_FALSE(seen[1].exit_code.has_value());
  // The final update carries all 2500 lines together with the exit code; the limit applies to the
  // record, not to what is sent.
  ASSERT_EQ(seen[2].lines.size(), 2500u);
  EXPECT_EQ(seen[2].lines.front(), "0");
  EXPECT_EQ(seen[2].lines.back(), "2499");

  const auto logs = record(run.id).logs;
  // Of the 2502 lines pushed, the record keeps the last 2000. "a", "b" and the numbers 0 to 499
  // are dropped, so it starts at "500".
  ASSERT_EQ(logs.size(), max_task_lines);
  EXPECT_EQ(logs.front(), "500");
  EXPECT_EQ(logs.back(), "2499");
}

TEST_F(TaskFixture, CancellingReportsAtOnceAndKeepsTheStatus) {
  auto run = start();
  run.output->push(TaskLine{"working"});
  cancel_task(*tasks, run.id, reporting);
  {
    auto seen = recorded();
    // The line may have gone out in a batch of its own before the cancel, so the number of updates
    // has only a lower bound.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().status, TaskStatus::cancelled);
    EXPECT_FALSE(seen.back().exit_code.has_value());
    EXPECT_TRUE(seen.back().lines.empty());
  }
  // The run ends later than the cancel. Code -2 confirms the stop: the status stays cancelled, the
  // code is added to the record, and the activity log gets no entry.
  run.output->push(TaskExit{-2});
  finish(run);

  auto seen = recorded();
  EXPECT_EQ(seen.back().status, TaskStatus::cancelled);
  EXPECT_EQ(seen.back().exit_code, -2);
  EXPECT_EQ(record(run.id).exit_code, -2);
  EXPECT_EQ(record(run.id).logs, std::vector<std::string>{"working"});
  EXPECT_TRUE(reporting.activity->activity_entries().empty());

  // Neither a finished task nor an unknown id changes anything.
  const auto count = seen.size();
  cancel_task(*tasks, run.id, reporting);
  cancel_task(*tasks, "no-such-task", reporting);
  EXPECT_EQ(recorded().size(), count);
  EXPECT_EQ(record(run.id).status, TaskStatus::cancelled);
}

// The stop could not make sure that the run ended on the server (its answer did not come, or
// processes of the run were left): the task does not end as cancelled, since its clean-up may
// not have run.
TEST_F(TaskFixture, ACancelWhoseStopIsNotConfirmedEndsFailed) {
  auto run = start();
  cancel_task(*tasks, run.id, reporting);
  run.output->push(TaskLine{"The command had not ended on the server 20 s after the stop."});
  // Code -1 instead of -2 replaces the cancelled status with failed. The end is then logged like
  // any other failure, with the last line as its detail.
  run.output->push(TaskExit{-1});
  finish(run);

  EXPECT_EQ(recorded().back().status, TaskStatus::failed);
  EXPECT_EQ(record(run.id).status, TaskStatus::failed);
  EXPECT_EQ(record(run.id).exit_code, -1);
  ASSERT_EQ(reporting.activity->activity_entries().size(), 1u);
  EXPECT_EQ(reporting.activity->activity_entries().front().detail,
            "Failed: The command had not ended on the server 20 s after the stop.");
}

TEST_F(TaskFixture, ClearingKeepsRunningTasksInOrder) {
  auto a = start();
  auto b = start();
  b.output->push(TaskExit{1});
  finish(b);
  auto c = start();
  auto d = start();
  // The cancelled task counts as ended for the clearing, although its run has not sent an exit
  // yet.
  cancel_task(*tasks, d.id, reporting);

  clear_tasks(*tasks);
  auto listed = list_tasks(*tasks);
  ASSERT_EQ(listed.size(), 2u);
  // The newest task comes first, so c stands before a.
  EXPECT_EQ(listed[0].id, c.id);
  EXPECT_EQ(listed[1].id, a.id);

  // The cancelled task's run ends after it was cleared: nothing more is reported of it.
  const auto count = recorded().size();
  d.output->push(TaskExit{-2});
  finish(d);
  EXPECT_EQ(recorded().size(), count);

  // The two tasks that were kept must still end normally after the clearing. This also lets their
  // flushers finish before the fixture goes away.
  for (auto* run : {&a, &c}) {
    run->output->push(TaskExit{0});
    finish(*run);
  }
  std::lock_guard guard(tasks->stops_mutex);
  EXPECT_TRUE(tasks->stops.empty()) << "each flusher forgets its stop handle at the end";
}

}  // namespace
}  // namespace quarn::tasks
