/*
 * Loads and saves the whole snippet list in snippets.json in the data folder; nothing is cached
 * here, so a read loads the file again and a save replaces the list with the one sent.
 */
#include "app/commands/snippets.hpp"

#include "app/commands/library_state.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/store/snippets.hpp"

namespace quarn::app {

namespace {

std::filesystem::path snippets_file(ipc::Call& call) {
  return data_folder(call) / "snippets.json";
}

// Starts out as an array so that no snippets give [] and not null.
ipc::Json to_reply(const std::vector<store::Snippet>& snippets) {
  ipc::Json list = ipc::Json::array();
  for (const auto& snippet : snippets) {
    list.push_back({{"id", snippet.id}, {"title", snippet.title}, {"command", snippet.command}});
  }
  return list;
}

}  // namespace

ipc::CommandReply snippets_get(ipc::Call& call) {
  return to_reply(store::load_snippets(snippets_file(call)));
}

ipc::CommandReply snippets_save(ipc::Call& call) {
  using Snippets = std::vector<store::Snippet>;
  auto snippets = call.args().record<Snippets>(
      "snippets", [](const json::Document& v) -> std::expected<Snippets, std::string> {
        Snippets list;
        // A list that fails to decode ends the save before the file is touched, so the snippets
        // saved earlier stay.
        if (auto done = json::decode(v, list); !done) {
          return std::unexpected(done.error());
        }
        return list;
      });
  if (!snippets) return std::unexpected(snippets.error());
  if (auto saved = store::save_snippets(snippets_file(call), *snippets); !saved) {
    return std::unexpected(saved.error());
  }
  return nullptr;
}

}  // namespace quarn::app
