#pragma once
// The system prompt of a conversation: what the application knows about the server when the
// conversation starts, written as a short block of facts.
#include "core/modules/fleet/alerts.hpp"
#include "core/modules/fleet/history.hpp"
#include "core/store/server.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quarn::assistant {

struct ServerContext {
  std::optional<store::Server> server;  // none: not in the library
  std::string privilege = "unknown";     // the open session's level, else "unknown"
  std::optional<fleet::FleetSnapshot> snapshot;
  std::vector<std::string> firing_messages;  // this server's, in firing order
};

// The messages of the firing alerts that belong to `server_id`, in list order.
std::vector<std::string> firing_messages_of(const std::vector<fleet::FiringAlert>& firing,
                                            const std::string& server_id);

// "unknown", or the lines "- Name: …", "- OS: …", "- Logged in as …" and those the metrics and
// alerts give.
std::string facts_block(const ServerContext& context);

std::string system_prompt(const std::string& facts);

}  // namespace quarn::assistant
