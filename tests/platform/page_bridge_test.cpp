/*
 * Tests the bridge between the page's messages and the process. A request is parsed, then admit
 * gives it a process-wide id and does the same for the channels in its arguments; replies and
 * channel messages come in under those ids and leave under the page's own numbers. The bridge
 * therefore holds state: an id is good for one reply, and page_changed cancels what the previous
 * page had open. Events need no such state and are built by a static function.
 */
#include "platform/page_bridge.hpp"

#include <gtest/gtest.h>

namespace quarn::platform {
namespace {

using nlohmann::json;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed parse is
// reported and an empty request keeps the test running.
PageRequest request(std::string_view text) {
  auto parsed = parse_page_request(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(PageRequest{});
}

TEST(PageBridge, DropsTextsThatAreNotRequests) {
  // The id must be a whole number that is not negative, and the command a string; both are
  // required.
  for (auto text : {"", "not json", "[1]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})",
                    R"({"id":1.5,"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":1})",
                    R"({"id":1,"cmd":7})"}) {
    EXPECT_FALSE(parse_page_request(text).has_value()) << text;
  }
  auto ok = parse_page_request(R"({"id":3,"cmd":"servers_list","args":{}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->page_id, 3u);
  EXPECT_EQ(ok->command, "servers_list");
}

TEST(PageBridge, RepliesReachThePageUnderItsOwnIdOnce) {
  PageBridge bridge;
  auto a = json::parse(bridge.admit(request(R"({"id":1,"cmd":"a","args":{}})")));
  auto b = json::parse(bridge.admit(request(R"({"id":2,"cmd":"b","args":{"x":1}})")));
  // The test reads the ids from the admitted text instead of assuming them, as the process numbers
  // need not match the page's.
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(b["cmd"], "b");
  EXPECT_EQ(b["args"], json({{"x", 1}}));

  auto reply = bridge.reply(b["id"].get<std::uint64_t>(), false, "Command b not found");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(json::parse(*reply),
            json({{"kind", "reply"}, {"id", 2}, {"ok", false}, {"value", "Command b not found"}}));
  // The first reply used up the id, so a second one yields nothing to send.
  EXPECT_FALSE(bridge.reply(b["id"].get<std::uint64_t>(), true, nullptr).has_value());
  EXPECT_FALSE(bridge.reply(999, true, nullptr).has_value());
}

TEST(PageBridge, ChannelsAnywhereInTheArgumentsGetProcessIds) {
  PageBridge bridge;
  // An object counts as a channel when "$channel" is its only key. With "x" beside it, it is plain
  // data and keeps its 4, although 4 is also a real channel of this call.
  auto admitted = json::parse(bridge.admit(request(
      R"({"id":1,"cmd":"terminal_open","args":{"onOutput":{"$channel":4},"nested":[{"onExit":{"$channel":5}}],"notChannel":{"$channel":4,"x":1}}})")));
  auto output = admitted["args"]["onOutput"]["$channel"].get<std::uint64_t>();
  auto exit = admitted["args"]["nested"][0]["onExit"]["$channel"].get<std::uint64_t>();
  EXPECT_NE(output, exit);
  EXPECT_EQ(admitted["args"]["notChannel"], json({{"$channel", 4}, {"x", 1}}));

  // The same page channel passed again keeps its id.
  auto again =
      json::parse(bridge.admit(request(R"({"id":2,"cmd":"x","args":{"onEvent":{"$channel":4}}})")));
  EXPECT_EQ(again["args"]["onEvent"]["$channel"].get<std::uint64_t>(), output);

  // The process id is translated back: the page sees its own number, 5.
  EXPECT_EQ(json::parse(bridge.channel(exit, {{"code", 0}}).value()),
            json({{"kind", "channel"}, {"channel", 5}, {"message", {{"code", 0}}}}));
  EXPECT_FALSE(bridge.channel(12345, 1).has_value());
}

TEST(PageBridge, BinaryMessagesTravelAsBase64) {
  PageBridge bridge;
  auto admitted = json::parse(
      bridge.admit(request(R"({"id":1,"cmd":"t","args":{"onOutput":{"$channel":9}}})")));
  auto id = admitted["args"]["onOutput"]["$channel"].get<std::uint64_t>();
  // The lengths cover each kind of padding. The bytes 00 ff 80 split into the six-bit values 0,
  // 15, 62 and 0, which read "AP+A"; the "+" shows the standard alphabet, not the URL one.
  const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
      {{}, ""},
      {{0x00}, "AA=="},
      {{0x00, 0xff}, "AP8="},
      {{0x00, 0xff, 0x80, 0x41}, "AP+AQQ=="},
      {{'a', 'b', 'c'}, "YWJj"},
  };
  for (const auto& [bytes, text] : cases) {
    auto message = json::parse(bridge.channel_bytes(id, bytes).value());
    EXPECT_EQ(message, json({{"kind", "bytes"}, {"channel", 9}, {"data", text}}));
  }
}

TEST(PageBridge, AReloadedPageGetsNothingMeantForTheOldOne) {
  PageBridge bridge;
  // Both pages use request 1 and channel 1, as a reloaded page starts counting again. If process
  // ids were reused after the change, a late answer to the old call would reach the new page.
  auto old_call = json::parse(
      bridge.admit(request(R"({"id":1,"cmd":"slow","args":{"onEvent":{"$channel":1}}})")));
  bridge.page_changed();
  auto new_call = json::parse(
      bridge.admit(request(R"({"id":1,"cmd":"fast","args":{"onEvent":{"$channel":1}}})")));

  EXPECT_FALSE(bridge.reply(old_call["id"].get<std::uint64_t>(), true, 1).has_value());
  EXPECT_FALSE(
      bridge.channel(old_call["args"]["onEvent"]["$channel"].get<std::uint64_t>(), 1).has_value());
  EXPECT_TRUE(
      bridge.channel(new_call["args"]["onEvent"]["$channel"].get<std::uint64_t>(), 1).has_value());
  EXPECT_TRUE(bridge.reply(new_call["id"].get<std::uint64_t>(), true, 2).has_value());
}

TEST(PageBridge, TextThatIsNotUtf8IsReplacedNotFatal) {
  // The text is joined from two pieces because "\xffb" would be read as a single, overlong hex
  // escape. The byte ff cannot occur in UTF-8 and becomes U+FFFD, the three bytes ef bf bd below.
  auto message = PageBridge::event("task-update", std::string("a\xff") + "b");
  EXPECT_EQ(json::parse(message)["payload"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(json::parse(PageBridge::event("quit-requested", nullptr)),
            json({{"kind", "event"}, {"event", "quit-requested"}, {"payload", nullptr}}));
}

TEST(PageBridge, ValuesKeepTheirKeyOrderOnTheWayToThePage) {
  // Compared as text, because parsing into plain json would sort the keys and put "authMethod"
  // first, hiding a lost order.
  const nlohmann::ordered_json record = {{"id", "s1"}, {"name", "web"}, {"authMethod", "Password"}};
  PageBridge bridge;
  auto admitted = json::parse(bridge.admit(request(R"({"id":1,"cmd":"a","args":{}})")));
  const auto id = admitted["id"].get<std::uint64_t>();
  EXPECT_EQ(bridge.reply(id, true, record),
            R"({"kind":"reply","id":1,"ok":true,"value":{"id":"s1","name":"web","authMethod":"Password"}})");
  EXPECT_EQ(PageBridge::event("e", record),
            R"({"kind":"event","event":"e","payload":{"id":"s1","name":"web","authMethod":"Password"}})");
  auto channel = json::parse(
      bridge.admit(request(R"({"id":2,"cmd":"a","args":{"onEvent":{"$channel":4}}})")));
  EXPECT_EQ(bridge.channel(channel["args"]["onEvent"]["$channel"].get<std::uint64_t>(), record),
            R"({"kind":"channel","channel":4,"message":{"id":"s1","name":"web","authMethod":"Password"}})");
}

// An answer that is JSON text already goes into the page's message where the written value would
// have gone, once, and never to a page that replaced the one that asked.
TEST(PageBridge, TextRepliesAreTheMessageOfTheSameValue) {
  using Out = nlohmann::ordered_json;
  // The arrays are spelled out because a braced list holding a pair that starts with a string
  // would be taken for an object, here {"1": null}.
  const Out value = {{"sql", "SELECT \"a\""}, {"result", {{"rows", Out::array({Out::array({"1", nullptr})})}}}, {"total", 2}};
  PageBridge bridge;
  const auto first = json::parse(bridge.admit(request(R"({"id":7,"cmd":"a","args":{}})")))["id"].get<std::uint64_t>();
  const auto second = json::parse(bridge.admit(request(R"({"id":8,"cmd":"a","args":{}})")))["id"].get<std::uint64_t>();
  // Written by hand as the common yardstick, so that reply_text and reply are each held to the
  // same bytes.
  const auto message = [](int page_id) {
    return R"({"kind":"reply","id":)" + std::to_string(page_id) +
           R"(,"ok":true,"value":{"sql":"SELECT \"a\"","result":{"rows":[["1",null]]},"total":2}})";
  };
  // Takes the value already written as JSON; were it treated as a string, it would arrive quoted
  // and escaped.
  EXPECT_EQ(bridge.reply_text(first, value.dump()), message(7));
  EXPECT_EQ(bridge.reply(second, true, value), message(8));
  EXPECT_FALSE(bridge.reply_text(first, "1").has_value());

  const auto stale = json::parse(bridge.admit(request(R"({"id":9,"cmd":"a","args":{}})")))["id"].get<std::uint64_t>();
  // The request is still unanswered here, so the refusal below comes from the page change and not
  // from an earlier reply.
  bridge.page_changed();
  EXPECT_FALSE(bridge.reply_text(stale, "1").has_value());
}

}  // namespace
}  // namespace quarn::platform
