#pragma once
// The model's answer as the page gets it, and the reading of the service's reply: its status,
// a refusal, and the first text block holding the answer as strict JSON.
#include "core/json/value.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::assistant {

inline constexpr std::string_view missing_key_text = "Add your Anthropic API key in Settings → AI.";
inline constexpr std::string_view conversation_ended_text = "This conversation has ended.";
inline constexpr std::string_view unreadable_answer_text =
    "The answer couldn't be read. Try asking again.";
inline constexpr std::string_view unreachable_prefix = "Could not reach the Anthropic API: ";
inline constexpr std::string_view invalid_key_text =
    "Could not reach the Anthropic API: the saved API key is not a valid header value.";
inline constexpr std::string_view rejected_key_text =
    "The API key was rejected. Check it in Settings → AI.";

struct Command {
  std::string command;
  std::string purpose;
  bool changes_system = false;
};

struct Answer {
  std::string explanation;
  std::vector<Command> commands;
};

// {"explanation":…,"commands":[{"command":…,"purpose":…,"changesSystem":…}]}
json::Document answer_json(const Answer& answer);

// The answer text read strictly: one JSON value with white space around it at most, every key
// present once with its type; other keys are ignored. Fails with unreadable_answer_text.
std::expected<Answer, std::string> read_answer_text(std::string_view text);

// A response body that is not JSON (or cannot be read) counts as JSON null.
json::Value read_body(std::string_view body);

// A reply of the service with status 200, or the message of its failure.
struct Answered {
  Answer answer;
  json::Value content;  // the reply's content array, kept whole for the history
};
std::expected<Answered, std::string> read_reply(long status, const json::Value& body);

// 401 and 403: the service does not take the key, which is then deleted.
bool key_rejected(long status);

}  // namespace quarn::assistant
