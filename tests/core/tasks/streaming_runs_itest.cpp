// Tasks and streams on a real session of the loopback server: output in order, exit codes, and
// stops that end the remote process tree (checked with ps on the server).
#include <gtest/gtest.h>

#include <condition_variable>

#include "app/state/streams.hpp"
#include "core/json/strict_reader.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/tasks/item_stream.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::tasks {
namespace {

using namespace std::chrono_literals;

// Whether a process with exactly this command line runs on the server.
bool remote_runs(ssh::Session& session, const std::string& args) {
  // The pattern must equal the whole line, so the grep process, whose own command line contains
  // the text, does not match itself. Without "|| true" grep would exit with 1 when nothing
  // matches, and the plain answer "not running" would look like a failed command.
  auto out = runtime::block_on(ssh::ssh_exec_collect(
      session, "ps -eo args | grep -x -F -- " + ssh::shell_single_quote(args) + " || true",
      std::nullopt, 20s, false));
  return !out.stdout_text.empty();
}

// Polls for about ten seconds, 200 rounds of 50 ms plus the time the checks take, and looks once
// more at the end. A slow check, such as one that runs ps on the server, makes the wait longer.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A page channel that records messages; it can be told to be gone.
struct Channel {
  // Guards the messages and the gone flag, since the stream sends from the runtime while the test
  // polls.
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
  bool gone = false;

  ChannelSend sender() {
    return [this](const nlohmann::json& message) {
      std::lock_guard guard(mutex);
      if (gone) return false;
      messages.push_back(message);
      return true;
    };
  }
  std::vector<nlohmann::json> received() {
    std::lock_guard guard(mutex);
    return messages;
  }
  // Looks at the last message, so it holds only while nothing follows the exit.
  bool exited() {
    auto got = received();
    return !got.empty() && got.back()["event"] == "exit";
  }
  // Joins the lines of all batches, so a test can check their order without knowing how the output
  // was split into messages.
  std::vector<std::string> all_lines() {
    std::vector<std::string> lines;
    for (const auto& message : received())
      if (message["event"] == "lines")
        for (const auto& line : message["data"]) lines.push_back(line.get<std::string>());
    return lines;
  }
};

// Each test gets its own session. The runs share it with the ps checks unless a test starts them
// through the app's services, as the dispatcher test does.
struct StreamingRuns : ::testing::Test {
  store::Server server = ssh::test::key_server("QUARN_TEST_KEY_USER");
  std::shared_ptr<ssh::Session> session = ssh::test::connect_or_fail(server);
};

TEST_F(StreamingRuns, AStreamSendsItsLinesInOrderThenTheExit) {
  auto registry = std::make_shared<StreamRegistry>();
  Channel channel;
  // The output holds several line-splitting cases at once. The carriage return after "a" is
  // dropped and the empty line after "b" is not sent. The "c" has no line end, so the error output
  // that follows in the same stream joins it and gives "cerr".
  auto id = runtime::block_on(start_output_stream(
      registry, session,
      "for i in 1 2 3; do echo line$i; done; printf 'a\\r\\nb\\n\\nc'; echo err >&2; exit 4", false,
      channel.sender()));
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(eventually([&] { return channel.exited(); }));
  EXPECT_EQ(channel.all_lines(),
            (std::vector<std::string>{"line1", "line2", "line3", "a", "b", "cerr"}));
  auto got = channel.received();
  EXPECT_EQ(got.back(), stream_event("exit", 4));
  // All messages before the last must carry lines, so there is exactly one exit and it comes at
  // the end.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i]["event"], "lines");
  EXPECT_TRUE(registry->stops.contains(id)) << "the entry stays until the page stops the stream";
}

TEST_F(StreamingRuns, AGoneChannelStopsTheRemoteCommand) {
  auto registry = std::make_shared<StreamRegistry>();
  Channel channel;
  channel.gone = true;
  // The sleep is started before the first line, so it runs when the first send fails.
  runtime::block_on(start_output_stream(registry, session, "sleep 4712 & echo hello; wait", false,
                                        channel.sender()));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(registry->mutex);
    return registry->stops.empty();
  }));
  // The registry entry goes first and the remote process may take a little longer, hence a second
  // wait instead of a single look.
  EXPECT_TRUE(eventually([&] { return !remote_runs(*session, "sleep 4712"); }));
}

struct Numbered {
  int n;
};

TEST_F(StreamingRuns, AnItemStreamSendsParsedRecordsThenTheExit) {
  auto registry = std::make_shared<StreamRegistry>();
  Channel channel;
  // Lines without the prefix "item " give no record. For "item 2" the number starts after five
  // characters, and "noise" is skipped without ending the stream.
  auto parse = [](std::string_view line) -> std::optional<Numbered> {
    if (!line.starts_with("item ")) return std::nullopt;
    return Numbered{std::stoi(std::string(line.substr(5)))};
  };
  auto writer = [](std::span<const Numbered> items) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(item.n);
    return array;
  };
  auto id = runtime::block_on(start_item_stream<Numbered>(
      registry, session, "echo item 1; echo noise; echo item 2; echo item 3; sleep 4713", false,
      parse, writer, channel.sender()));
  // Waits for output and for the sleep before stopping, so the stop meets a command that is really
  // running. A stop sent too early could pass without any process to end.
  ASSERT_TRUE(eventually([&] { return channel.received().size() >= 1; }));
  ASSERT_TRUE(eventually([&] { return remote_runs(*session, "sleep 4713"); }));
  stop_stream(*registry, id);
  ASSERT_TRUE(eventually([&] { return channel.exited(); }));
  // The three items may come in one message or in several, so they are collected from all of them.
  std::vector<int> items;
  for (const auto& message : channel.received())
    if (message["event"] == "items")
      for (const auto& n : message["data"]) items.push_back(n.get<int>());
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(channel.received().back(), stream_event("exit", -2));
  // Looked at once, without waiting: the remote process must already be gone when the exit message
  // with -2 arrives.
  EXPECT_FALSE(remote_runs(*session, "sleep 4713"));
}

TEST_F(StreamingRuns, StreamStopThroughTheDispatcherEndsTheRemoteTree) {
  test::TempDir dir;
  quarn::test::Harness harness(dir.path(), {}, {server});
  // The harness gets a session manager of its own with secrets held in memory. The fixture's
  // session is used here only to look at the processes.
  harness.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 10);
  // The inner shell has a command after its sleep, so it stays alive as the parent of the sleep.
  // The stop thus has to end a tree of nested processes, not a single one.
  auto id = runtime::block_on(app::run_output_stream(
      harness.context, server.id, "echo started; sh -c 'sleep 4714; echo late'; echo after", false,
      ipc::ChannelSender(harness.front_end, 7)));
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(eventually([&] { return remote_runs(*session, "sleep 4714"); }));

  harness.dispatch(1, "stream_stop", {{"id", *id}});
  auto reply = harness.front_end.wait_reply(1);
  ASSERT_TRUE(reply && reply->ok);
  // The reply carries no value. The end of the run is told on the stream's channel, so the test
  // waits for the exit message there.
  EXPECT_EQ(reply->value, nullptr);
  auto messages = [&] {
    std::lock_guard guard(harness.front_end.mutex);
    return harness.front_end.channel_messages;
  };
  ASSERT_TRUE(eventually([&] {
    auto got = messages();
    return !got.empty() && got.back().second["event"] == "exit";
  }));
  EXPECT_EQ(messages().back().second, stream_event("exit", -2));
  EXPECT_EQ(messages().front().second, stream_event("lines", {"started"}));
  EXPECT_FALSE(remote_runs(*session, "sleep 4714"));
  // ps prints arguments without the quotes of the script, so the inner shell shows up as this
  // plain text.
  EXPECT_FALSE(remote_runs(*session, "sh -c sleep 4714; echo late"));

  // A second stop, and a stop of an unknown stream, answer null as well.
  harness.dispatch(2, "stream_stop", {{"id", *id}});
  harness.dispatch(3, "stream_stop", {{"id", "nope"}});
  EXPECT_EQ(harness.front_end.wait_reply(2)->value, nullptr);
  EXPECT_EQ(harness.front_end.wait_reply(3)->value, nullptr);

  // The server id is looked up first, so an unknown one gives an error text for the user instead
  // of a stream.
  auto missing = runtime::block_on(app::run_output_stream(
      harness.context, "deleted", "true", false, ipc::ChannelSender(harness.front_end, 8)));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "This server is no longer in the library.");
}

TEST_F(StreamingRuns, ACancelDuringTheStartStillStopsTheRemoteJob) {
  test::TempDir dir;
  auto tasks = std::make_shared<Tasks>();
  std::mutex mutex;
  std::vector<TaskUpdate> updates;
  TaskReporting reporting;
  reporting.activity = std::make_shared<activity::ActivityLog>(activity::activity_file(dir.path()));
  // The first update comes before the remote command is started: cancel right there.
  reporting.emit = [&](const TaskUpdate& update) {
    {
      std::lock_guard guard(mutex);
      updates.push_back(update);
    }
    // The lock is released before this call, because cancelling reports through the same callback
    // and would otherwise lock the mutex twice. The test for a task record picks the first update,
    // and the id comes from the update since start_task_run has not returned it yet.
    if (update.task) cancel_task(*tasks, update.id, reporting);
  };
  auto id = runtime::block_on(start_task_run(tasks, session, server, "Sleep", "Test",
                                             "sleep 4715; echo done", false, reporting));
  // Needs at least one update. The first one is sent while the task starts, so the list is filled
  // by now.
  auto last = [&] {
    std::lock_guard guard(mutex);
    return updates.back();
  };
  // The update sent by the cancel has no exit code. Its presence marks the real end of the run,
  // after which the remote process must be gone.
  ASSERT_TRUE(eventually([&] { return last().exit_code.has_value(); }));
  EXPECT_EQ(last().status, TaskStatus::cancelled);
  EXPECT_EQ(last().exit_code, -2);
  EXPECT_FALSE(remote_runs(*session, "sleep 4715"));
  EXPECT_TRUE(reporting.activity->activity_entries().empty());
  EXPECT_EQ(list_tasks(*tasks).front().id, id);
}

}  // namespace
}  // namespace quarn::tasks
