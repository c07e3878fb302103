/*
 * Turns what is known about a server into plain text for the model. firing_messages_of picks one
 * server's alerts for the context, facts_block writes the context as a bullet list, and
 * system_prompt sets that list between fixed instructions. Missing data either reads "unknown" or
 * drops its line, so a partly filled context still gives a usable prompt.
 */
#include "core/modules/assistant/server_context.hpp"

#include <cstdio>

namespace quarn::assistant {

namespace {

std::string or_unknown(const std::string& text) {
  return text.empty() ? "unknown" : text;
}

// Rounds to the given number of decimals: fixed(12.6, 0) gives "13" and fixed(0.5, 2) gives
// "0.50". snprintf cuts the text at the buffer's size instead of writing past it.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::vector<std::string> firing_messages_of(const std::vector<fleet::FiringAlert>& firing,
                                            const std::string& server_id) {
  std::vector<std::string> messages;
  for (const auto& alert : firing)
    if (alert.server_id == server_id) messages.push_back(alert.message);
  return messages;
}

std::string facts_block(const ServerContext& context) {
  // The other facts are dropped too in this case, even if a snapshot or alerts are present.
  if (!context.server) return "unknown";
  const store::Server& server = *context.server;
  // The first line has no newline before it and every later one brings its own, so optional lines
  // can be left out without leaving blank ones.
  std::string facts = "- Name: " + server.name + " (" + server.username + "@" + server.host +
                      ", group " + server.group + ")";
  facts += "\n- OS: " + or_unknown(server.os_name) + ", kernel " + or_unknown(server.kernel_version);
  facts += "\n- Logged in as " + server.username + "; sudo: " + context.privilege;
  if (context.snapshot) {
    const fleet::FleetSnapshot& snapshot = *context.snapshot;
    // A snapshot can exist without a latest point; the failed units below are still reported then.
    if (snapshot.latest) {
      const auto& point = *snapshot.latest;
      facts += "\n- Now: CPU " + fixed(point[fleet::cpu_slot], 0) + "%, memory " +
               fixed(point[fleet::mem_slot], 0) + "%, root disk " +
               fixed(point[fleet::disk_slot], 0) + "%, load " + fixed(snapshot.load1, 2) + ", " +
               std::to_string(snapshot.cores) + " cores";
    }
    if (snapshot.failed_units != 0)
      facts += "\n- " + std::to_string(snapshot.failed_units) + " failed systemd unit(s)";
  }
  if (!context.firing_messages.empty()) {
    facts += "\n- Firing alerts: ";
    // The separator goes before each message but the first: "a" and "b" become "a; b".
    for (std::size_t i = 0; i < context.firing_messages.size(); ++i)
      facts += (i ? "; " : "") + context.firing_messages[i];
  }
  return facts;
}

// The instructions name the fields `explanation`, `commands` and `changesSystem` of answer_schema,
// so renaming one there means changing this text too.
std::string system_prompt(const std::string& facts) {
  return "You help a developer look after a Linux server from Quarn, a desktop app that runs "
         "commands on it over SSH.\n\nServer:\n" +
         facts +
         "\n\nAnswer the question in `explanation` (Markdown, short paragraphs or bullets; no "
         "headings). When commands would help, list them in `commands`: each is a single command "
         "line the developer can run on this server as the logged-in user, with `sudo` where root "
         "is needed. Start with read-only checks that confirm the cause before anything that "
         "changes the system, and set `changesSystem` accurately. Don't propose commands that "
         "delete data, drop databases, disable the firewall or remove SSH access unless the "
         "developer asks for exactly that. If the information given isn't enough to tell, say "
         "what to check rather than guessing.";
}

}  // namespace quarn::assistant
