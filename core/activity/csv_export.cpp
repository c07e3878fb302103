/*
 * Turns chosen activity entries into CSV text and saves it at a given path. The text is built
 * completely in memory, with the free-text columns going through the quoting helper, and only then
 * handed to the store's atomic write. A failed write comes back as a message that carries the path
 * and the store's own error.
 */
#include "core/activity/csv_export.hpp"

#include <set>

#include "core/store/atomic_file.hpp"

namespace quarn::activity {

std::string csv_cell(std::string_view text) {
  std::string cell = "\"";
  // The apostrophe goes inside the quotes: =1+1 becomes "'=1+1". Only the first character is
  // looked at, and the empty check must come first because `front` needs one.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    cell += '\'';
  for (char c : text) {
    // A quote within a quoted field is written twice: a"b becomes "a""b".
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string activity_csv(std::span<const Entry> log, std::span<const std::string> ids) {
  // The set holds views into `ids`, which outlives it here. A repeated id still selects its entry
  // once, an id absent from the log is ignored, and no match leaves the header alone.
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::string text = "time,server,kind,event,detail,command";
  for (const auto& entry : log) {
    if (!wanted.contains(entry.id)) continue;
    text += '\n';
    text += entry.date;
    text += ',' + csv_cell(entry.server);
    text += ',';
    // Needs no quoting: the kind is one of six fixed words without commas or quotes.
    text += activity_kind_text(entry.kind);
    text += ',' + csv_cell(entry.title);
    text += ',' + csv_cell(entry.detail);
    // A missing command becomes an empty quoted field, so the row keeps its six columns.
    text += ',' + csv_cell(entry.command.value_or(""));
  }
  return text;
}

std::expected<void, std::string> export_activity_csv(const std::filesystem::path& path,
                                                     std::span<const Entry> log,
                                                     std::span<const std::string> ids) {
  auto written = store::write_user_file_atomic(path, activity_csv(log, ids));
  if (!written) return std::unexpected("Could not save " + path.string() + ": " + written.error());
  return {};
}

}  // namespace quarn::activity
