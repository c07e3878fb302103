#pragma once
// The assistant's open conversations, by conversation id; they live in memory only. The mutex is
// held only to copy a conversation out, store it back, create or remove one, never while the
// model service is being asked.
#include "core/modules/assistant/conversation.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quarn::app {

struct Assistant {
  std::mutex mutex;
  std::unordered_map<std::string, assistant::Conversation> conversations;
  // The limit of one whole request to the service; tests shorten it.
  std::chrono::milliseconds request_time_limit = std::chrono::seconds(300);
};

}  // namespace quarn::app
