/*
 * Loads and saves the connection list and the query history as JSON files. Loading reports no
 * error: a missing or unusable file gives an empty result, and for connections the original bytes
 * are first copied aside if any of them could not be used. Saving builds the whole text and hands
 * it to an atomic write. The history is filtered for credentials when its text is built, so the
 * list in memory can hold statements that the file does not.
 */
#include "core/modules/dbclient/store.hpp"

#include <cerrno>
#include <ctime>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/dbclient/statements.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

std::string_view trim_json_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void copy_aside(const std::filesystem::path& file, std::string_view bytes) {
  const std::time_t now = std::time(nullptr);
  // std::time returns -1 on failure, which becomes 0 here to keep the name well formed. The
  // write's result is ignored, so a failed copy does not stop the load.
  const long long seconds = now > 0 ? static_cast<long long>(now) : 0;
  (void)store::write_file_plain(file.parent_path() / ("db-connections.unreadable-" + std::to_string(seconds) + ".json"),
                                bytes);
}

}  // namespace

std::vector<DbConnection> load_db_connections(const std::filesystem::path& file) {
  std::vector<DbConnection> list;
  auto bytes = store::read_file(file);
  if (!bytes) return list;
  // The lossy conversion changes invalid UTF-8, so equality means the bytes were valid.
  const bool valid_text = text::lossy_utf8_text(*bytes) == *bytes;
  std::optional<json::Document> parsed;
  if (valid_text) {
    if (auto read = json::read_document(*bytes); read && read->is_array()) parsed = std::move(*read);
  }
  std::size_t skipped = 0;
  if (parsed) {
    for (const auto& element : *parsed) {
      auto connection = db_connection_from_json(element);
      if (!connection) {
        // One bad element does not cost the others: of three with one unreadable, two are returned
        // and the file is copied aside.
        ++skipped;
        continue;
      }
      if (connection->name.empty()) connection->name = std::string(db_engine_label(connection->engine));
      if (connection->port == 0) connection->port = db_engine_default_port(connection->engine);
      list.push_back(std::move(*connection));
    }
  }
  const auto trimmed = trim_json_space(*bytes);
  // The copy keeps what the returned list lacks, since saving that list to the same path replaces
  // the file. A blank file has nothing to keep.
  if (skipped > 0 || (!parsed && !trimmed.empty())) copy_aside(file, *bytes);
  return list;
}

std::string db_connections_text(const std::vector<DbConnection>& connections) {
  json::Document array = json::Document::array();
  for (const auto& c : connections) array.push_back(db_connection_to_json(c));
  return json::write(array, json::Layout::Pretty);
}

std::expected<void, std::string> save_db_connections(const std::filesystem::path& file,
                                                     const std::vector<DbConnection>& connections) {
  return store::write_file_atomic(file, db_connections_text(connections));
}

QueryHistory load_db_client_history(const std::filesystem::path& file) {
  QueryHistory history;
  auto bytes = store::read_file(file);
  if (!bytes || text::lossy_utf8_text(*bytes) != *bytes) return history;
  auto parsed = json::read_document(*bytes);
  if (!parsed || !parsed->is_object()) return history;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    std::vector<std::string> texts;
    // One value that is not a list of texts discards the whole history, including the entries
    // already read.
    if (!json::decode(it.value(), texts)) return {};
    history[it.key()] = std::move(texts);
  }
  return history;
}

std::string db_client_history_text(const QueryHistory& history) {
  json::Document out = json::Document::object();
  for (const auto& [id, texts] : history) {
    json::Document kept = json::Document::array();
    for (const auto& text : texts)
      if (statement_without_secret(text)) kept.push_back(text);
    // A connection whose statements were all held back gets no key.
    if (!kept.empty()) out[id] = std::move(kept);
  }
  return json::write(out, json::Layout::Compact);
}

std::expected<void, std::string> save_db_client_history(const std::filesystem::path& file,
                                                        const QueryHistory& history) {
  return store::write_file_atomic(file, db_client_history_text(history));
}

void add_to_history(std::vector<std::string>& list, std::string_view text) {
  // Repairing the UTF-8 here matters for the next load, which rejects the whole file over one
  // invalid byte.
  const std::string trimmed(text::trim_unicode(text::lossy_utf8_text(text)));
  if (trimmed.empty()) return;
  // Adding " b " to a, b, c gives b, a, c: the repeat moves to the front. Past the limit the
  // entries at the end, the least recently added, are dropped.
  std::erase(list, trimmed);
  list.insert(list.begin(), trimmed);
  if (list.size() > history_limit) list.resize(history_limit);
}

}  // namespace quarn::dbclient
