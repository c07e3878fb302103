#pragma once
// The assistant's open conversations, by conversation id; they live in memory only.
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::app {

struct Conversation {
  std::string system;                   // the server context the conversation started with
  std::vector<nlohmann::json> history;  // messages sent and received
};

struct Assistant {
  std::mutex mutex;
  std::map<std::string, Conversation> conversations;
};

}  // namespace quarn::app
