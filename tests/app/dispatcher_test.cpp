#include "app/app.hpp"
#include "app/commands/facilities.hpp"
#include "app/state/services.hpp"
#include "platform/single_instance.hpp"
#include "app_harness.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

namespace quarn::test {
namespace {

using nlohmann::json;

// Also: a NUL in any text that could reach a server script is refused before the command runs,
// naming where it was.
TEST(Dispatcher, ArgumentFailuresUseTheExactTexts) {
  TempDir dir;
  Harness h(dir.path());
  const std::string nul("a\0b", 3);
  const std::string nul_tail = " holds a NUL character, which a server command cannot carry.";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"frontend_error", json::object(),
       "invalid args `message` for command `frontend_error`: command frontend_error missing "
       "required key message"},
      {"frontend_error", json::array({"x"}),
       "invalid args `message` for command `frontend_error`: command frontend_error missing "
       "required key message"},
      {"frontend_error",
       {{"message", nullptr}},
       "invalid args `message` for command `frontend_error`: invalid type: null, expected a "
       "string"},
      {"frontend_error",
       {{"message", 7}},
       "invalid args `message` for command `frontend_error`: invalid type: integer `7`, expected "
       "a string"},
      {"ai_end",
       {{"conversationId", json::object()}},
       "invalid args `conversationId` for command `ai_end`: invalid type: map, expected a string"},
      {"ai_end",
       {{"conversationid", "x"}},
       "invalid args `conversationId` for command `ai_end`: command ai_end missing required key "
       "conversationId"},
      {"service_action",
       {{"id", "s1"}, {"unit", nul}, {"action", "restart"}},
       "invalid args `unit` for command `service_action`: `unit`" + nul_tail},
      {"users_change",
       {{"id", "s1"}, {"change", {{"kind", "SetFullName"}, {"user", "bob"}, {"fullName", nul}}}},
       "invalid args `change` for command `users_change`: `change.fullName`" + nul_tail},
      {"fw_preview",
       {{"id", "s1"}, {"rules", {{{"proto", "tcp"}}, {{"comment", nul}}}}, {"prepend", false}},
       "invalid args `rules` for command `fw_preview`: `rules[1].comment`" + nul_tail},
      {"web_file_read",
       {{"id", "s1"}, {"files", {{nul, 1}}}},
       "invalid args `files` for command `web_file_read`: `files." + nul + "`" + nul_tail},
      // Terminal keystrokes carry a NUL as data: this one fails only as the terminal is not open.
      {"terminal_write", {{"id", "t9"}, {"data", nul}}, "This terminal has closed."},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(h.dispatch(++id, c.command, c.args));
    auto reply = h.front_end.wait_reply(id);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, c.error) << c.args.dump();
  }
}

// A wrong value is named by its type and the head of its text: the answer goes to the page and to
// the activity log whatever its size.
TEST(Dispatcher, TypeErrorsQuoteOnlyAShortHeadOfTheValue) {
  TempDir dir;
  Harness h(dir.path());
  const std::string huge = std::string(39, 'x') + "\xC3\xA9" + std::string(1 << 20, 'y');
  ASSERT_TRUE(h.dispatch(1, "terminal_resize", {{"id", "t"}, {"cols", huge}, {"rows", 24}}));
  ASSERT_TRUE(h.dispatch(3, "terminal_resize", {{"id", "t"}, {"cols", "80"}, {"rows", 24}}));
  const std::string size = std::to_string(huge.size());
  auto cut = h.front_end.wait_reply(1);
  ASSERT_TRUE(cut);
  // The cut falls before the two bytes of "é", which would not fit whole.
  EXPECT_EQ(cut->value, "invalid args `cols` for command `terminal_resize`: invalid type: string \"" +
                            std::string(39, 'x') + "\u2026\" (" + size + " bytes), expected u32");
  EXPECT_EQ(ipc::unknown_command_text(huge), "Command \"" + std::string(39, 'x') + "\u2026\" (" + size + " bytes) not found");
  auto whole = h.front_end.wait_reply(3);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->value,
            "invalid args `cols` for command `terminal_resize`: invalid type: string \"80\", expected u32");
}

// A reply leaves with its records' keys in declared order at every level (here "rules" before
// "firing", and each rule's "kind", "threshold", "minutes", "enabled"), not sorted.
TEST(Dispatcher, RepliesKeepTheRecordsKeyOrder) {
  TempDir dir;
  Harness h(dir.path());
  ASSERT_TRUE(h.dispatch(1, "alerts_state"));
  auto reply = h.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->text;
  EXPECT_TRUE(reply->text.starts_with(R"({"rules":[{"kind":"cpu","threshold":)")) << reply->text;
  EXPECT_NE(reply->text.find(R"("minutes":5,"enabled":true})"), std::string::npos) << reply->text;
  EXPECT_TRUE(reply->text.ends_with(R"(],"firing":[]})")) << reply->text;
}

// A command that answers with JSON text it wrote itself (here the text of result rows): the front
// end gets that text as it stands, the same text the document of the same value gave, and a caller
// that takes documents only gets it read back.
TEST(Dispatcher, TextRepliesPassThroughAsWritten) {
  TempDir dir;
  Harness h(dir.path());
  const json args = {{"engine", "mysql"},
                     {"columns", {"a", "b"}},
                     {"rows", json::array({json::array({nullptr, "x\"\n\xc3\xa9\x01"})})},
                     {"sql", false}};
  const json answer = "a,b\r\n,\"x\"\"\n\xc3\xa9\x01\"\r\n";
  ASSERT_TRUE(h.dispatch(1, "dbc_result_text", args));
  auto reply = h.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, answer.dump());

  std::optional<json> read_back;
  ipc::Invocation documents_only{"dbc_result_text", Harness::as_sent(args), [&](bool ok, const json& value) {
                                   EXPECT_TRUE(ok);
                                   read_back = value;
                                 }};
  ASSERT_TRUE(ipc::dispatch_command(documents_only, h.context));
  EXPECT_EQ(read_back, answer);
}

TEST(Dispatcher, SyncRepliesInsideTheCallAsyncLater) {
  TempDir dir;
  Harness h(dir.path());
  h.services.lock.locked = true;
  std::promise<void> release;
  std::shared_future<void> opened = release.get_future().share();
  h.verifier.gate = [opened] { opened.wait(); };

  ASSERT_TRUE(h.dispatch(1, "lock_state"));
  ASSERT_EQ(h.front_end.replies.size(), 1u)
      << "a synchronous command replies before dispatch returns";
  EXPECT_EQ(h.front_end.replies[0].value, true);

  ASSERT_TRUE(h.dispatch(2, "lock_unlock"));
  {
    std::lock_guard guard(h.front_end.mutex);
    EXPECT_EQ(h.front_end.replies.size(), 1u) << "the unlock waits for its prompt";
  }
  release.set_value();
  auto reply = h.front_end.wait_reply(2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, true);
  EXPECT_FALSE(h.services.lock.locked);
}

TEST(Dispatcher, AsyncArgumentFailureRepliesFromItsTask) {
  TempDir dir;
  Harness h(dir.path());
  ASSERT_TRUE(h.dispatch(1, "lock_authenticate", json::object()));
  auto reply = h.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value,
            "invalid args `reason` for command `lock_authenticate`: command lock_authenticate "
            "missing required key reason");
  EXPECT_TRUE(h.verifier.messages.empty());
}

// Arguments as the request reader leaves them: a key written twice is refused with the JSON
// layer's sentence, at the top (before the body runs) and inside a record, by the record's reader.
TEST(Dispatcher, KeysGivenTwiceAreRefused) {
  TempDir dir;
  Harness h(dir.path());
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"frontend_error", R"({"message":"a","message":"b"})",
       "invalid args `message` for command `frontend_error`: duplicate field `message`"},
      {"lock_authenticate", R"({"reason":"x","other":1,"reason":"y"})",
       "invalid args `reason` for command `lock_authenticate`: duplicate field `reason`"},
      {"fw_preview", R"({"id":"s1","rules":[{"action":"allow","proto":"tcp","proto":"udp"}],"prepend":false})",
       "invalid args `rules` for command `fw_preview`: duplicate field `proto`"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    auto args = quarn::json::read_document(c.args);
    ASSERT_TRUE(args) << c.args;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.dispatch_document(++id, c.command, std::move(*args)));
    auto reply = h.front_end.wait_reply(id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the body did not run";
    ASSERT_TRUE(reply) << c.args;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, c.error);
  }
  EXPECT_TRUE(h.verifier.messages.empty());
}

// Commands of one target, in the log as "<target> <seq> start|end".
struct TargetLog {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> b_ran{false};
  void add(const std::string& target, std::uint32_t seq, const char* what) {
    std::lock_guard guard(mutex);
    events.push_back(target + " " + std::to_string(seq) + " " + what);
  }
};
TargetLog target_log;

runtime::Task<ipc::CommandReply> logged_body(ipc::Call& call) {
  auto target = call.args().text("id");
  auto seq = call.args().u32("seq");
  if (!target || !seq) co_return std::unexpected(ipc::Json("bad arguments"));
  target_log.add(*target, *seq, "start");
  // The first command on "a" holds its target until the one on "b" has run: another target never
  // waits behind it. The others each take a moment, long enough to overlap if they could.
  const int pauses = *target == "a" && *seq == 0 ? 10000 : 1;
  for (int i = 0; i < pauses && !(pauses > 1 && target_log.b_ran); ++i) {
    auto pause = runtime::sleep_for(std::chrono::milliseconds(1));
    co_await std::move(pause);
  }
  if (*target == "b") target_log.b_ran = true;
  target_log.add(*target, *seq, target_log.b_ran ? "end" : "end before b");
  co_return nullptr;
}

// A body of its own under the name of an ordered command: terminal writes keep their order per
// terminal id, and a write to another terminal does not wait behind them.
TEST(Dispatcher, CommandsOnOneTargetRunInArrivalOrder) {
  TempDir dir;
  Harness h(dir.path());
  const ipc::Command logged{"terminal_write", ipc::Mode::async, nullptr, &logged_body};
  constexpr std::uint32_t count = 30;
  for (std::uint32_t seq = 0; seq < count; ++seq) {
    h.run_facility(seq + 1, logged, {{"id", "a"}, {"seq", seq}});
    if (seq == 5) h.run_facility(100, logged, {{"id", "b"}, {"seq", 0}});
  }
  for (std::uint64_t id : {std::uint64_t{count}, std::uint64_t{100}}) ASSERT_TRUE(h.front_end.wait_reply(id));
  std::vector<std::string> on_a, expected;
  {
    std::lock_guard guard(target_log.mutex);
    for (const auto& event : target_log.events)
      if (event.starts_with("a ")) on_a.push_back(event);
  }
  for (std::uint32_t seq = 0; seq < count; ++seq) {
    expected.push_back("a " + std::to_string(seq) + " start");
    expected.push_back("a " + std::to_string(seq) + " end");
  }
  EXPECT_EQ(on_a, expected);
  // Each answered in turn, as it finished.
  std::lock_guard guard(h.front_end.mutex);
  std::vector<std::uint64_t> answered;
  for (const auto& reply : h.front_end.replies)
    if (reply.id <= count) answered.push_back(reply.id);
  std::vector<std::uint64_t> in_order(count);
  for (std::uint32_t i = 0; i < count; ++i) in_order[i] = i + 1;
  EXPECT_EQ(answered, in_order);
}

TEST(Dispatcher, CommandsOfUnbuiltFeaturesSaySo) {
  TempDir dir;
  Harness h(dir.path());
  EXPECT_FALSE(h.dispatch(1, "Dbc_page"));
  // Whichever commands have no body yet; once every feature is built there is none to ask.
  std::vector<std::string_view> unbuilt;
  for (const auto& command : ipc::command_table())
    if (!command.sync && !command.async) unbuilt.push_back(command.name);
  if (unbuilt.empty()) GTEST_SKIP() << "every command has a body";
  std::uint64_t id = 10;
  for (auto name : {unbuilt.front(), unbuilt.back()}) {
    ASSERT_TRUE(h.dispatch(++id, std::string(name), {{"id", "s1"}}));
    auto reply = h.front_end.wait_reply(id);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok) << name;
    EXPECT_EQ(reply->value, "This feature is not available yet.") << name;
  }
}

TEST(Dispatcher, FrontendErrorWritesOneUiLine) {
  TempDir dir;
  Harness h(dir.path());
  for (std::string message : {std::string(), std::string("boom at app.js:1:2\nstack line")}) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.dispatch(1, "frontend_error", {{"message", message}, {"extra", 1}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ui] " + message + "\n");
  }
}

TEST(Dispatcher, SmallShellCommands) {
  TempDir dir;
  Harness h(dir.path());
  {
    std::lock_guard guard(h.services.assistant.mutex);
    h.services.assistant.conversations["c1"] = {};
    h.services.assistant.conversations["c2"] = {};
  }
  ASSERT_TRUE(h.dispatch(1, "ai_end", {{"conversationId", "c1"}}));
  ASSERT_TRUE(h.dispatch(2, "ai_end", {{"conversationId", "c1"}}));
  ASSERT_TRUE(h.dispatch(3, "dev_startup_route"));
  ASSERT_TRUE(h.dispatch(4, "lock_supported", json::array()));
  for (std::uint64_t id = 1; id <= 3; ++id)
    EXPECT_EQ(h.front_end.replies.at(id - 1).value, nullptr);
  EXPECT_EQ(h.front_end.replies.at(3).value, true);
  EXPECT_EQ(h.services.assistant.conversations.count("c1"), 0u);
  EXPECT_EQ(h.services.assistant.conversations.count("c2"), 1u);

  // A test build of the window names a developer route; the page gets it as text.
  h.startup_route = "snippets";
  ASSERT_TRUE(h.dispatch(5, "dev_startup_route"));
  EXPECT_EQ(h.front_end.replies.at(4).value, "snippets");
}

// The application as the window starts it, with no window: what the entry tests drive.
struct Started {
  static app::StartOptions options() {
    app::StartOptions options;
    options.with_window = false;
    options.verifier = std::make_shared<ScriptedVerifier>();
    return options;
  }
  TempDir dir;
  RecordingShell shell;
  RecordingFrontEnd front_end;
  app::App app{shell, front_end,
               std::make_unique<app::AppServices>(std::make_unique<app::AppState>(
                   dir.path(), store::LoadedServers{}, store::AppSettings{})),
               options()};
};

// Through the entry point the window calls: origin check, unknown names, and replies arriving
// from the dispatcher's thread.
TEST(AppEntry, RefusesOtherOriginsAndUnknownNames) {
  Started started;
  auto& shell = started.shell;
  auto& front_end = started.front_end;
  auto& app = started.app;

  app.handle_ipc(R"({"id":1,"cmd":"lock_state","args":{}})", "https://example.com");
  app.handle_ipc(R"({"id":2,"cmd":"lock_state","args":{}})", "quarn://app");
  app.handle_ipc(R"({"id":3,"cmd":"servers_list ","args":{}})", "quarn://app");
  app.handle_ipc(R"({"id":4,"cmd":"plugin:window|close","args":{}})", "quarn://app");
  app.handle_ipc(R"({"id":5,"cmd":"plugin:app|version","args":{}})", "quarn://app");
  app.handle_ipc(R"({"id":6,"cmd":"plugin:window|start_dragging","args":{}})", "quarn://app");
  app.wait_idle();

  auto expect = [&](std::uint64_t id, bool ok, const json& value) {
    auto reply = front_end.wait_reply(id);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->ok, ok) << id;
    EXPECT_EQ(reply->value, value) << id;
  };
  expect(1, false, "Command lock_state not allowed by ACL");
  expect(2, true, false);
  expect(3, false, "Command servers_list  not found");
  expect(4, false, "Command plugin:window|close not allowed by ACL");
  expect(6, true, nullptr);
  EXPECT_EQ(shell.drags, 1);
  auto version = front_end.wait_reply(5);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->ok && version->value.is_string());
}

// A later start's links go to the page and its launcher's token to the window's show; without a
// token (an older start, or a launcher that gave none) the window is shown as before. Links handed
// over before the page has asked for the current ones (it asks once it listens) are kept for that
// ask, not sent to a page that would miss them; later ones go to it as events.
TEST(AppEntry, ASecondLaunchShowsTheWindowWithItsToken) {
  Started started;
  auto& shell = started.shell;
  auto& front_end = started.front_end;
  auto& app = started.app;

  app.on_second_instance({"quarn://page/alerts"}, "");
  app.handle_ipc(R"({"id":1,"cmd":"plugin:deep-link|get_current","args":{}})", "quarn://app");
  app.wait_idle();
  auto current = front_end.wait_reply(1);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->value, json::array({"quarn://page/alerts"}));
  EXPECT_TRUE(front_end.events_named("deep-link://new-url").empty());

  app.on_second_instance({"quarn://connect/1f0c", "--verbose"}, "launcher-7-host_TIME4242");
  app.on_second_instance({}, "");
  EXPECT_EQ(shell.launch_tokens, (std::vector<std::string>{"", "launcher-7-host_TIME4242", ""}));
  EXPECT_EQ(shell.shown, 3);
  auto links = front_end.events_named("deep-link://new-url");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].payload, json::array({"quarn://connect/1f0c"}));

  // An instance from before the token reads the new message as arguments only; the token's
  // element among them is no link.
  const auto message = platform::encode_hand_over({{"quarn://page/tunnels"}, "id_TIME9"});
  std::vector<std::string> as_arguments;
  for (std::string_view rest = message; !rest.empty();) {
    const auto end = rest.find('\0');
    as_arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(as_arguments.size(), 2u);
  EXPECT_EQ(app::deep_links(as_arguments), std::vector<std::string>{"quarn://page/tunnels"});
}

// The request line itself is read by the strict reader: a key of the request given twice, nesting
// beyond the limit, and floats where a whole number is due. A line the reader refuses is still
// answered when its id can be read; only what has no usable id is dropped, with a line on standard
// error that quotes none of the text it stopped in.
TEST(AppEntry, ReadsRequestsStrictly) {
  Started started;
  auto& shell = started.shell;
  auto& front_end = started.front_end;
  auto& app = started.app;

  auto nested = [](int arrays) {
    return R"({"id":)" + std::to_string(arrays) + R"(,"cmd":"frontend_error","args":{"message":"deep","extra":)" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  struct Case {
    std::string line;
    std::uint64_t id;  // 0: dropped
    json answer;       // the error text, or the value for "ok"
    bool ok = false;
  };
  const Case cases[] = {
      {R"({"id":1,"id":2,"cmd":"lock_state"})", 0, "duplicate field `id`"},
      {R"({"id":3,"cmd":"lock_state","cmd":"app_quit","args":{}})", 3, "duplicate field `cmd`"},
      {R"({"id":4,"cmd":"lock_state","args":{},"args":[]})", 4, "duplicate field `args`"},
      {R"({"id":5,"cmd":"frontend_error","args":{"message":"a","message":"b"}})", 5,
       "invalid args `message` for command `frontend_error`: duplicate field `message`"},
      {R"({"id":6,"cmd":"terminal_resize","args":{"id":"t","cols":80.0,"rows":24}})", 6,
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `80.0`, expected u32"},
      // The envelope and the arguments are two levels of the 127 allowed.
      {nested(125), 125, nullptr, true},
      {nested(126), 126, "recursion limit exceeded"},
      {"\xEF\xBB\xBF" R"({"id":7,"cmd":"lock_state"})", 0, "expected value at line 1 column 1"},
      {R"({"id":8,"cmd":"lock_state"} x)", 8,
       "parse error at line 1, column 29: syntax error while parsing value - invalid literal; "
       "expected end of input"},
      {R"({"id":9,"cmd":"server_save","args":{"password":"hunter2)" "\xFF" R"("}})", 9,
       "parse error at line 1, column 56: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {R"({"id":10,"cmd":"server_save","args":{"password":"hunter2\ud800"}})", 10,
       "parse error at line 1, column 63: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({ "id" : 11 , "cmd":"lock_state","args":{"note":"a \"}\" b",)", 11,
       "parse error at line 1, column 61: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {R"({"id":12,"cmd":5})", 12, "invalid type: integer `5`, expected a command name in `cmd`"},
      {R"({"id":13,"args":{}})", 13, "the request names no command (`cmd`)"},
      {R"({"id":"14","cmd":"server_save","args":{"password":"hunter2\q"}})", 0,
       "parse error at line 1, column 60: syntax error while parsing value - invalid string: "
       "forbidden character after backslash"},
      {R"({"id":15,"id":16,"cmd":"lock_state")", 0, ""},
      {R"({"id":17)", 0, ""},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) app.handle_ipc(c.line, "quarn://app");
  app.wait_idle();
  const std::string errors = testing::internal::GetCapturedStderr();
  std::set<std::uint64_t> answered;
  for (const auto& c : cases) {
    if (c.id == 0) {
      EXPECT_NE(errors.find("[ipc] a request was dropped: " + c.answer.get<std::string>()), std::string::npos)
          << c.line << "\n" << errors;
      continue;
    }
    answered.insert(c.id);
    auto reply = front_end.wait_reply(c.id);
    ASSERT_TRUE(reply) << c.line;
    EXPECT_EQ(reply->ok, c.ok) << c.line;
    EXPECT_EQ(reply->value, c.answer) << c.line;
  }
  EXPECT_EQ(errors.find("hunter2"), std::string::npos) << errors;
  std::lock_guard guard(front_end.mutex);
  for (const auto& reply : front_end.replies) EXPECT_TRUE(answered.contains(reply.id)) << reply.id;
  EXPECT_TRUE(shell.exit_codes.empty()) << "app_quit given as a second cmd did not run";
}

}  // namespace
}  // namespace quarn::test
