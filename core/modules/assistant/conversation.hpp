#pragma once
// One assistant conversation as it is kept in memory: the system prompt written when it started
// and the messages exchanged since, in the form the model service takes them back.
#include "core/json/value.hpp"

#include <string>
#include <vector>

namespace quarn::assistant {

struct Conversation {
  std::string system;
  // {"content": ..., "role": "user" | "assistant"}, alternating, never trimmed.
  std::vector<json::Value> messages;
};

// The question exactly as the page sent it: the service sees the user's own text.
json::Value user_message(std::string text);
// The service's content array, whole: its thinking blocks must travel back with the history.
json::Value assistant_message(json::Value content);

}  // namespace quarn::assistant
