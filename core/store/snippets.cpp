/*
 * Loads and saves the user's list of shell command snippets. Loading goes from file bytes to a
 * JSON document to records, and a failure at any of these steps gives the built-in list instead.
 * Saving goes the other way: the records become JSON text, which then replaces the file. The keys
 * that decode requires are the ones snippets_to_text writes, so the two must change together.
 */
#include "core/store/snippets.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/id_text.hpp"

namespace quarn::store {

std::expected<void, std::string> decode(const json::Document& value, Snippet& out) {
  json::RecordReader reader("struct Snippet");
  reader.required("id", out.id).required("title", out.title).required("command", out.command);
  return reader.read(value, nullptr);
}

std::vector<Snippet> builtin_snippets() {
  static constexpr std::pair<std::string_view, std::string_view> builtin[] = {
      {"Disk usage by folder", "sudo du -xh --max-depth=1 / 2>/dev/null | sort -h | tail -15"},
      {"Top memory users", "ps aux --sort=-%mem | head -12"},
      {"Listening ports", "sudo ss -tulpn"},
      {"Failed services", "systemctl --failed"},
      {"Follow the system log", "sudo journalctl -f -n 50"},
      {"Free memory", "free -h"},
  };
  std::vector<Snippet> snippets;
  for (const auto& [title, command] : builtin) {
    // The ids are made on each call, so two loads that both fall back give the same titles under
    // different ids.
    snippets.push_back({text::new_id_text(), std::string(title), std::string(command)});
  }
  return snippets;
}

std::vector<Snippet> load_snippets(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return builtin_snippets();
  auto document = json::read_document(*bytes);
  if (!document) return builtin_snippets();
  std::vector<Snippet> snippets;
  // Records decoded before a failure go away with the local vector, so a damaged list is never
  // mixed with the built-in one.
  if (!json::decode(*document, snippets)) return builtin_snippets();
  return snippets;
}

std::string snippets_to_text(const std::vector<Snippet>& snippets) {
  // Begun as an array so that a list without snippets is still written as one.
  json::Document list = json::Document::array();
  for (const auto& snippet : snippets) {
    json::Document item = json::Document::object();
    item["id"] = snippet.id;
    item["title"] = snippet.title;
    item["command"] = snippet.command;
    list.push_back(std::move(item));
  }
  return json::write(list, json::Layout::Pretty);
}

std::expected<void, std::string> save_snippets(const std::filesystem::path& file,
                                               const std::vector<Snippet>& snippets) {
  auto written = write_json_atomic(file, snippets_to_text(snippets));
  if (!written) return std::unexpected("Could not save snippets: " + written.error());
  return {};
}

}  // namespace quarn::store
