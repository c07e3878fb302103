/*
 * Converts activity entries to JSON documents and back. Writing builds an object per entry and
 * gathers them in an array; reading parses the text, checks that it is an array and decodes its
 * elements through a record reader. Both directions share one table of kind words, indexed by the
 * enum's numeric value. The first error ends a read and is returned as its message.
 */
#include "core/activity/entry.hpp"

#include <array>

#include "core/json/strict_reader.hpp"

namespace quarn::activity {

namespace {

// Must stay in the order of `ActivityKind`, because the enum is cast to an index here and back
// again. Words out of order would silently change the kind of entries already saved.
constexpr std::array<std::string_view, 6> kind_texts{"task",    "success", "info",
                                                     "warning", "error",   "alert"};

// `command` is bound with `field`, so its absence is no error; the other six keys must be present.
json::Status decode_entry(const json::Document& value, Entry& out) {
  json::RecordReader reader("struct Entry");
  reader.required("id", out.id)
      .required("date", out.date)
      .required("server", out.server)
      .required("title", out.title)
      .required("detail", out.detail)
      .field("command", out.command)
      .required("kind", out.kind);
  // The null pointer means that unknown keys are skipped and not collected.
  return reader.read(value, nullptr);
}

}  // namespace

std::string_view activity_kind_text(ActivityKind kind) {
  return kind_texts[static_cast<std::size_t>(kind)];
}

// Maps the word to its index in `kind_texts` and casts that to the enum; "info" gives 2, which is
// `ActivityKind::info`. On failure `out` keeps its earlier value.
json::Status decode(const json::Document& value, ActivityKind& out) {
  auto index = json::decode_variant(value, kind_texts, "ActivityKind");
  if (!index) return std::unexpected(index.error());
  out = static_cast<ActivityKind>(*index);
  return {};
}

json::Document entry_to_json(const Entry& entry) {
  json::Document object = json::Document::object();
  object["id"] = entry.id;
  object["date"] = entry.date;
  object["server"] = entry.server;
  object["title"] = entry.title;
  object["detail"] = entry.detail;
  // Left out entirely when there is none, not written as null.
  if (entry.command) object["command"] = *entry.command;
  object["kind"] = activity_kind_text(entry.kind);
  return object;
}

json::Document entries_to_json(std::span<const Entry> entries) {
  json::Document array = json::Document::array();
  for (const auto& entry : entries) array.push_back(entry_to_json(entry));
  return array;
}

std::expected<std::vector<Entry>, std::string> entries_from_text(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return std::unexpected(json::invalid_type(*document, "a sequence"));
  std::vector<Entry> entries;
  entries.reserve(document->size());
  for (const auto& element : *document) {
    Entry entry;
    // One bad element gives up the entries decoded before it, so a caller never gets part of a
    // log.
    if (auto done = decode_entry(element, entry); !done) return std::unexpected(done.error());
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quarn::activity
