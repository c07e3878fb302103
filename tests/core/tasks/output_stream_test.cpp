/*
 * Checks the two coroutines that carry a run's output from a queue to a page channel: one for text
 * lines, one for parsed items. The tests play the run by pushing into the queues and play the page
 * with FakeChannel, so no server is needed. Output goes out in batches, followed by one exit
 * message, whose code is -1 when the queue closes without one. When a send fails, the stream takes
 * its stop handle out of the shared registry.
 */
#include "core/tasks/output_stream.hpp"

#include <gtest/gtest.h>

#include "core/tasks/item_stream.hpp"

namespace quarn::tasks {
namespace {

using namespace std::chrono_literals;

// The page's side of a channel: what arrived, and whether it still takes messages.
struct FakeChannel {
  // The sender may run on another thread than the test, so both it and received() take this lock.
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
  int accepts = 1'000'000;  // sends that succeed before the channel is gone

  // The returned function keeps a pointer to this object, so the channel must outlive the
  // coroutine that sends through it.
  ChannelSend sender() {
    return [this](const nlohmann::json& message) {
      std::lock_guard guard(mutex);
      if (accepts == 0) return false;
      --accepts;
      messages.push_back(message);
      return true;
    };
  }
  std::vector<nlohmann::json> received() {
    std::lock_guard guard(mutex);
    return messages;
  }
};

nlohmann::json lines(std::vector<std::string> texts) {
  return stream_event("lines", texts);
}

// Runs one forwarder under the id s1. Tests push into output and slot, then end the run with
// finish() or by dropping both writers, and must call wait_done() before they check the complete
// list of messages.
struct StreamFixture : ::testing::Test {
  std::shared_ptr<StreamRegistry> registry = std::make_shared<StreamRegistry>();
  FakeChannel channel;
  std::shared_ptr<QueueWriter<StreamOutput>> output;
  std::shared_ptr<QueueWriter<std::int32_t>> slot;
  std::future<void> forwarder;

  void SetUp() override {
    registry->stops.emplace("s1", ssh::StopHandle{});
    auto [output_writer, output_reader] = make_output_queue<StreamOutput>();
    auto [slot_writer, slot_reader] = make_output_queue<std::int32_t>();
    // The local writers go away when SetUp returns. The members are then the fixture's last hold
    // on the queues, so resetting them closes the queues.
    output = output_writer;
    slot = slot_writer;
    forwarder = runtime::spawn_future(stream_forwarder(registry, "s1", std::move(output_reader),
                                                       std::move(slot_reader), channel.sender()));
  }

  // What the run's exit callback does.
  void finish(std::int32_t code) {
    // The code goes in before the end marker, so it is already there when the forwarder reaches
    // the end of the output.
    slot->push(code);
    output->push(StreamEnd{});
    output.reset();
    slot.reset();
  }

  void wait_done() { ASSERT_EQ(forwarder.wait_for(15s), std::future_status::ready); }
};

TEST_F(StreamFixture, SendsBatchesThenTheExitCode) {
  output->push(StreamLine{"ok"});
  // Gives the first line time to go out as a batch of its own. Without the pause it could join the
  // 300 lines below and the count of three messages would not hold.
  std::this_thread::sleep_for(stream_batch_interval * 4);
  for (int i = 0; i < 300; ++i) output->push(StreamLine{std::to_string(i)});
  finish(0);
  wait_done();

  auto got = channel.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], lines({"ok"}));
  ASSERT_EQ(got[1]["data"].size(), 300u);
  EXPECT_EQ(got[1]["data"].front(), "0");
  EXPECT_EQ(got[1]["data"].back(), "299");
  EXPECT_EQ(got[2], stream_event("exit", 0));
}

TEST_F(StreamFixture, ASilentRunSendsOnlyItsExit) {
  finish(1);
  wait_done();
  EXPECT_EQ(channel.received(), std::vector<nlohmann::json>{stream_event("exit", 1)});
}

TEST_F(StreamFixture, ARunThatEndsWithoutACodeExitsWithMinusOne) {
  output->push(StreamLine{"partial"});
  // Both queues close with neither an end marker nor a code, as when a run breaks off. The line
  // already queued must still be delivered before the exit.
  output.reset();
  slot.reset();
  wait_done();
  EXPECT_EQ(channel.received(),
            (std::vector<nlohmann::json>{lines({"partial"}), stream_event("exit", -1)}));
}

TEST_F(StreamFixture, AGoneChannelStopsTheStream) {
  channel.accepts = 0;
  output->push(StreamLine{"nobody reads this"});
  auto registered = [this] {
    std::lock_guard guard(registry->mutex);
    return !registry->stops.empty();
  };
  // Waits at most about one second, 50 times 20 ms, and ends as soon as the entry is gone.
  for (int i = 0; i < 50 && registered(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(registered()) << "the stream left the registry, its run stopped";
  // The stopped run reports -2; the forwarder ends after trying to say so.
  output->push(StreamLine{"dropped"});
  finish(-2);
  wait_done();
  EXPECT_TRUE(channel.received().empty());
}

TEST(StreamRegistry, StoppingTwiceOrAnUnknownIdIsHarmless) {
  StreamRegistry registry;
  registry.stops.emplace("a", ssh::StopHandle{});
  registry.stops.emplace("b", ssh::StopHandle{});
  // The first stop removes the entry, so the second finds nothing, just like the unknown id. The
  // entry of the other stream must stay.
  stop_stream(registry, "a");
  stop_stream(registry, "a");
  stop_stream(registry, "unknown");
  ASSERT_EQ(registry.stops.size(), 1u);
  EXPECT_TRUE(registry.stops.contains("b"));
}

struct Number {
  int value;
};

nlohmann::json numbers_json(std::span<const Number> items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back({{"n", item.value}});
  return array;
}

TEST(ItemStream, SendsItemBatchesThenTheExitCode) {
  // One run: the items it yields, its exit code, the messages the page should get and the text
  // handed over with the exit. No exit code means that the queue just closes.
  struct Case {
    std::vector<int> items;
    std::optional<std::int32_t> exit;
    std::vector<nlohmann::json> expected;
    std::string text = {};
  };
  auto with_text = [](nlohmann::json event, const char* text) {
    event["text"] = text;
    return event;
  };
  // The exit text reaches the page for code 2 but not for -2, the code of a stopped run. An empty
  // text adds no key to the message.
  const Case cases[] = {
      {{}, 2, {with_text(stream_event("exit", 2), "grep: unrecognized option")}, "grep: unrecognized option"},
      {{}, -2, {stream_event("exit", -2)}, "what a stopped run said last"},
      {{1, 2, 3},
       0,
       {stream_event("items", nlohmann::json::parse(R"([{"n":1},{"n":2},{"n":3}])")),
        stream_event("exit", 0)}},
      {{}, 0, {stream_event("exit", 0)}},
      {{}, -2, {stream_event("exit", -2)}},
      {{7},
       std::nullopt,
       {stream_event("items", nlohmann::json::parse(R"([{"n":7}])")), stream_event("exit", -1)}},
  };
  for (const auto& c : cases) {
    auto registry = std::make_shared<StreamRegistry>();
    FakeChannel channel;
    auto [writer, reader] = make_output_queue<ItemOutput<Number>>();
    // The whole queue is filled and closed before the pump starts. The batches then do not depend
    // on timing, and the items 1, 2, 3 arrive in one message.
    for (int n : c.items) writer->push(Number{n});
    if (c.exit) writer->push(ItemExit{*c.exit, c.text});
    writer.reset();
    auto pump = runtime::spawn_future(item_stream_pump<Number>(registry, "i1", std::move(reader),
                                                               numbers_json, channel.sender()));
    ASSERT_EQ(pump.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(channel.received(), c.expected);
  }
}

TEST(ItemStream, KeepsTheLastLinesThatGaveNoRecordCutShort) {
  UnreadLines unread;
  EXPECT_EQ(unread.text(), "");
  // Five lines are kept in turn but four fit, so "one" drops out. The last, of 1000 characters, is
  // cut to 300.
  for (const char* line : {"one", "two", "three", "four"}) unread.keep(line);
  unread.keep(std::string(1000, 'x'));
  EXPECT_EQ(unread.text(), "two\nthree\nfour\n" + std::string(300, 'x'));
}

TEST(ItemStream, AGoneChannelStopsTheStream) {
  auto registry = std::make_shared<StreamRegistry>();
  registry->stops.emplace("i1", ssh::StopHandle{});
  FakeChannel channel;
  channel.accepts = 0;
  auto [writer, reader] = make_output_queue<ItemOutput<Number>>();
  // The writer stays open here, so the pump cannot end because of a closed queue; the failed send
  // has to end it.
  writer->push(Number{1});
  auto pump = runtime::spawn_future(
      item_stream_pump<Number>(registry, "i1", std::move(reader), numbers_json, channel.sender()));
  ASSERT_EQ(pump.wait_for(5s), std::future_status::ready) << "the pump ends at the failed send";
  EXPECT_TRUE(registry->stops.empty());
  writer->push(Number{2});  // dropped: the pump let go of the queue
}

}  // namespace
}  // namespace quarn::tasks
