/*
 * Prepares server records for saving and names duplicates. One function cleans the record, another
 * restores what an edit does not carry, and neither writes to storage.
 */
#include "core/modules/servers/library_edits.hpp"

#include <algorithm>

#include "core/text/id_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::servers {

store::Server prepare_for_save(store::Server server) {
  for (std::string* text : {&server.name, &server.host, &server.username}) {
    *text = std::string(text::trim_unicode(*text));
  }
  if (server.id.empty()) server.id = text::new_id_text();
  return server;
}

void keep_from_stored(const store::Server& stored, store::Server& incoming) {
  incoming.metrics = stored.metrics;
  incoming.last_connected = stored.last_connected;
  // emplace leaves an existing key alone, so a value sent with the edit wins over the stored one.
  for (const auto& [key, value] : stored.extra) incoming.extra.emplace(key, value);
}

std::string duplicate_name(std::string_view name, const std::vector<std::string>& taken) {
  const std::string base = std::string(name) + "-copy";
  std::string candidate = base;
  // With "web-copy" and "web-copy2" taken, counter reaches 3 and "web-copy3" is returned.
  for (int counter = 2; std::ranges::find(taken, candidate) != taken.end(); ++counter) {
    candidate = base + std::to_string(counter);
  }
  return candidate;
}

}  // namespace quarn::servers
