#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/assistant/answer.hpp"
#include "core/modules/assistant/conversation.hpp"
#include "core/modules/assistant/model_request.hpp"
#include "core/modules/assistant/server_context.hpp"
#include "core/modules/assistant/service_url.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::assistant {
namespace {

std::string compact(const json::Document& document) {
  return json::write(document, json::Layout::Compact);
}

TEST(AssistantRequest, BodyIsTheFixedRequestWithKeysInByteOrder) {
  std::string expected = test::read_fixture("assistant/request_body.json");
  EXPECT_EQ(request_body_text("You help.", {user_message("Why is this server slow?")}), expected);

  // A later request carries the earlier answer's whole content array, blocks sorted as well.
  auto reply = read_body(test::read_fixture("assistant/answer_with_thinking.json"));
  auto answered = read_reply(200, reply);
  ASSERT_TRUE(answered) << answered.error();
  std::vector<json::Value> messages{user_message(" first  "),
                                    assistant_message(answered->content),
                                    user_message("second")};
  auto body = json::read_document(request_body_text("S", messages));
  ASSERT_TRUE(body);
  const auto& sent = (*body)["messages"];
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["content"], " first  ") << "the question is sent as the page wrote it";
  EXPECT_TRUE(compact(sent[1]).starts_with(R"({"content":[{"signature":"EqQBCgIYAhIM1gbcDa9G)"))
      << compact(sent[1]);
  EXPECT_EQ(sent[1]["content"].size(), 2u);
  EXPECT_EQ(sent[1]["content"][1]["type"], "text");
  EXPECT_EQ(compact(sent[2]), R"({"content":"second","role":"user"})");
}

TEST(AssistantRequest, HeadersAndKeyCheck) {
  auto headers = request_headers("sk-ant-1");
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"content-type", "application/json"}));
  EXPECT_EQ(headers[1].second, "sk-ant-1");
  EXPECT_EQ(headers[2].second, "2023-06-01");
  EXPECT_EQ(headers[3].second, "server-side-fallback-2026-07-01");

  EXPECT_TRUE(is_valid_header_value("sk-ant-api03-AbC_d-9"));
  for (std::string bad : {std::string("sk\r\nX-Evil: 1"), std::string("sk\n"),
                          std::string("sk\0x", 4), std::string("sk\x7f"), std::string("s\tk")})
    EXPECT_FALSE(is_valid_header_value(bad)) << bad;
}

TEST(AssistantAnswer, StrictReading) {
  struct Case {
    const char* text;
    const char* read;  // the answer as the page gets it, or null when it is refused
  };
  const Case cases[] = {
      {R"(  {"explanation":"x","commands":[]}
)",
       R"({"explanation":"x","commands":[]})"},
      {R"({"commands":[{"purpose":"p","changesSystem":true,"command":"c","extra":1}],"explanation":"e","note":2})",
       R"({"explanation":"e","commands":[{"command":"c","purpose":"p","changesSystem":true}]})"},
      {"```json\n{\"explanation\":\"x\",\"commands\":[]}\n```", nullptr},
      {R"({"explanation":"x","commands":[]} That is all.)", nullptr},
      {R"({"explanation":"x","commands":[{"command":"c","purpose":"p"}]})", nullptr},
      {R"({"explanation":"x","commands":[{"command":"c","purpose":"p","changesSystem":"yes"}]})",
       nullptr},
      {R"({"explanation":"x","explanation":"y","commands":[]})", nullptr},
      {R"({"explanation":null,"commands":[]})", nullptr},
      {R"({"explanation":"x"})", nullptr},
      {R"(["x",[]])", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = read_answer_text(c.text);
    if (c.read) {
      ASSERT_TRUE(answer) << c.text;
      EXPECT_EQ(compact(answer_json(*answer)), c.read);
    } else {
      ASSERT_FALSE(answer) << c.text;
      EXPECT_EQ(answer.error(), unreadable_answer_text);
    }
  }
}

TEST(AssistantAnswer, ServiceReplies) {
  auto text_block = [](std::string text) {
    return json::Value{{"content", {{{"type", "text"}, {"text", std::move(text)}}}}};
  };
  const json::Value usable = text_block(R"({"explanation":"ok","commands":[]})");
  struct Case {
    long status;
    json::Value body;
    std::string message;  // empty: read as an answer
  };
  const std::vector<Case> cases = {
      {429, usable, "Rate limited by the Anthropic API. Try again in a minute."},
      {503, nullptr, "The Anthropic API is busy right now. Try again shortly."},
      {529, nullptr, "The Anthropic API is busy right now. Try again shortly."},
      {401, nullptr, "The API key was rejected. Check it in Settings → AI."},
      {403, nullptr, "The API key was rejected. Check it in Settings → AI."},
      {500, read_body(test::read_fixture("assistant/overloaded_500.json")),
       "Anthropic API error 500: Overloaded"},
      {502, read_body("<html>Bad gateway</html>"), "Anthropic API error 502: "},
      {302, nullptr, "Anthropic API error 302: "},
      {400, json::Value{{"error", {{"message", 7}}}}, "Anthropic API error 400: "},
      {200, read_body(test::read_fixture("assistant/refusal.json")),
       "Claude declined this request: Not allowed"},
      {200, json::Value{{"stop_reason", "refusal"}, {"content", usable["content"]}},
       "Claude declined this request."},
      {200, json::Value{{"stop_reason", "refusal"}, {"stop_details", {{"explanation", ""}}}},
       "Claude declined this request."},
      {200, read_body(test::read_fixture("assistant/cut_at_max_tokens.json")),
       std::string(unreadable_answer_text)},
      {200, json::Value{{"content", json::Value::array()}}, std::string(unreadable_answer_text)},
      {200, json::Value{{"content", "text"}}, std::string(unreadable_answer_text)},
      {200, nullptr, std::string(unreadable_answer_text)},
      {200, json::Value{{"content", {{{"type", "text"}, {"text", 5}}, usable["content"][0]}}},
       std::string(unreadable_answer_text)},
      {200, json::Value{{"content", {{{"type", "tool_use"}}, usable["content"][0]}}}, ""},
      {200, json::Value{{"stop_reason", "max_tokens"}, {"content", usable["content"]}}, ""},
  };
  for (const auto& c : cases) {
    auto reply = read_reply(c.status, c.body);
    if (c.message.empty()) {
      ASSERT_TRUE(reply) << c.status << " " << c.body << ": " << reply.error();
      EXPECT_EQ(compact(answer_json(reply->answer)), R"({"explanation":"ok","commands":[]})");
      EXPECT_EQ(reply->content, c.body["content"]) << "the content array is kept whole";
    } else {
      ASSERT_FALSE(reply) << c.status << " " << c.body;
      EXPECT_EQ(reply.error(), c.message) << c.status << " " << c.body;
    }
  }
  EXPECT_TRUE(key_rejected(401));
  EXPECT_TRUE(key_rejected(403));
  EXPECT_FALSE(key_rejected(429));

  auto captured = read_reply(200, read_body(test::read_fixture("assistant/answer_with_thinking.json")));
  ASSERT_TRUE(captured);
  EXPECT_EQ(compact(answer_json(captured->answer)),
            R"({"explanation":"The root disk is **81%** full.\n\n- Check `df -h` first\n- Then )"
            R"(look at `/var/log`","commands":[{"command":"df -h /","purpose":"Show root disk )"
            R"(use","changesSystem":false},{"command":"sudo journalctl --vacuum-size=200M",)"
            R"("purpose":"Shrink the journal","changesSystem":true}]})");
  EXPECT_EQ(captured->content.size(), 2u);
}

store::Server web_server() {
  store::Server server;
  server.id = "s1";
  server.name = "web-1";
  server.username = "deploy";
  server.host = "10.0.0.5";
  server.group = "Production";
  server.os_name = "Debian GNU/Linux 12 (bookworm)";
  server.kernel_version = "6.1.0-18-amd64";
  return server;
}

TEST(AssistantContext, FactsBlock) {
  ServerContext unknown;
  EXPECT_EQ(facts_block(unknown), "unknown");

  ServerContext plain{web_server()};
  EXPECT_EQ(facts_block(plain),
            "- Name: web-1 (deploy@10.0.0.5, group Production)\n"
            "- OS: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
            "- Logged in as deploy; sudo: unknown");

  ServerContext full{web_server(), "passwordless"};
  full.server->os_name.clear();
  fleet::FleetSnapshot snapshot;
  snapshot.latest = fleet::HistoryPoint{1700000000, 12.6, 47.2, 81.0};
  snapshot.load1 = 0.5;
  snapshot.cores = 4;
  snapshot.failed_units = 2;
  full.snapshot = snapshot;
  std::vector<fleet::FiringAlert> firing(3);
  firing[0] = {.server_id = "s1", .message = "CPU above 90% for 5 min"};
  firing[1] = {.server_id = "s2", .message = "another server's alert"};
  firing[2] = {.server_id = "s1", .message = "Disk above 80%"};
  full.firing_messages = firing_messages_of(firing, "s1");
  EXPECT_EQ(facts_block(full),
            "- Name: web-1 (deploy@10.0.0.5, group Production)\n"
            "- OS: unknown, kernel 6.1.0-18-amd64\n"
            "- Logged in as deploy; sudo: passwordless\n"
            "- Now: CPU 13%, memory 47%, root disk 81%, load 0.50, 4 cores\n"
            "- 2 failed systemd unit(s)\n"
            "- Firing alerts: CPU above 90% for 5 min; Disk above 80%");

  ServerContext no_sample{web_server()};
  no_sample.snapshot = fleet::FleetSnapshot{};
  no_sample.snapshot->failed_units = 2;
  EXPECT_TRUE(facts_block(no_sample).ends_with("sudo: unknown\n- 2 failed systemd unit(s)"));
}

TEST(AssistantContext, SystemPrompt) {
  std::string prompt = system_prompt("unknown");
  EXPECT_TRUE(prompt.starts_with(
      "You help a developer look after a Linux server from Quarn, a desktop app that runs "
      "commands on it over SSH.\n\nServer:\nunknown\n\nAnswer the question in `explanation` "
      "(Markdown, short paragraphs or bullets; no headings)."));
  EXPECT_TRUE(prompt.ends_with("say what to check rather than guessing."));
  EXPECT_EQ(prompt.find('\n', prompt.find("\n\nAnswer") + 2), std::string::npos)
      << "the instructions are one line, with no line feed at the end";
  EXPECT_EQ(prompt.size(), 749u);
}

TEST(AssistantService, Url) {
  struct Case {
    const char* base;
    const char* url;  // null: refused
    bool plain;
  };
  for (const auto& c : {
           Case{"https://api.anthropic.com", "https://api.anthropic.com/v1/messages", false},
           Case{"https://api.anthropic.com/", "https://api.anthropic.com/v1/messages", false},
           Case{"http://127.0.0.1:8123", "http://127.0.0.1:8123/v1/messages", true},
           Case{"http://localhost:8123", "http://localhost:8123/v1/messages", true},
           Case{"http://[::1]:8123", "http://[::1]:8123/v1/messages", true},
           Case{"http://api.anthropic.com", nullptr, false},
           Case{"http://127.0.0.1.example.com", nullptr, false},
           Case{"http://10.0.0.1", nullptr, false},
           Case{"ftp://127.0.0.1", nullptr, false},
           Case{"https://user:pw@api.anthropic.com", nullptr, false},
           Case{"not a url", nullptr, false},
       }) {
    auto url = messages_url(c.base);
    if (c.url) {
      ASSERT_TRUE(url) << c.base << ": " << url.error();
      EXPECT_EQ(url->url, c.url);
      EXPECT_EQ(url->plain_http, c.plain) << c.base;
    } else {
      EXPECT_FALSE(url) << c.base;
    }
  }
  EXPECT_EQ(messages_url("http://example.com").error(),
            "The Anthropic API address must use https: http://example.com");
}

}  // namespace
}  // namespace quarn::assistant
