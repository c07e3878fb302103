#include "core/modules/dbclient/psql_output.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

// Calls `each` with every part of `text` between separators, without a list of them: a row's
// fields are added as they are found. An empty separator gives the whole text as one part.
template <class Each>
void for_each_part(std::string_view text, std::string_view separator, Each each) {
  if (separator.empty()) return each(text);
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    // The rest after the last separator is a part too, even when empty, so `each` runs at least
    // once and split_all never returns an empty list.
    if (at == std::string_view::npos) return each(text.substr(start));
    each(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for_each_part(text, separator, [&](std::string_view part) { parts.push_back(part); });
  return parts;
}

void append_message_lines(std::string_view text, std::vector<std::string>& messages) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A carriage return is dropped only where a line feed followed it; blank lines give no
    // message.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) messages.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

void add_psql_record(std::string_view record, std::string_view field_separator, std::string_view null_marker,
                     Rows& rows) {
  for_each_part(record, field_separator, [&](std::string_view field) {
    // Only a field equal to the whole marker is null; an empty field stays an empty text unless
    // the marker is empty too.
    if (field == null_marker)
      rows.add_null();
    else
      rows.add_cell(field);
  });
  rows.end_row();
}

PsqlOutputReader::PsqlOutputReader(std::string field_separator, std::string record_separator,
                                   std::string null_marker)
    : field_separator_(std::move(field_separator)),
      record_separator_(std::move(record_separator)),
      null_marker_(std::move(null_marker)) {}

void PsqlOutputReader::feed(std::string_view bytes) {
  fed_ += bytes.size();
  if (record_separator_.empty()) {
    pending_ += bytes;
    return;
  }
  // Nothing held: the records are read from the bytes as they are, and only the rest is kept.
  if (pending_.empty()) {
    pending_.assign(bytes.substr(take_pieces(bytes)));
  } else {
    pending_ += bytes;
    pending_.erase(0, take_pieces(pending_));
  }
  // A marker split between two pieces is found once its second half has come.
  scanned_ = pending_.size() >= record_separator_.size() ? pending_.size() - record_separator_.size() + 1 : 0;
}

std::size_t PsqlOutputReader::take_pieces(std::string_view text) {
  std::size_t start = 0;
  for (auto at = text.find(record_separator_, scanned_); at != std::string_view::npos;
       at = text.find(record_separator_, start)) {
    take_piece(text.substr(start, at - start));
    start = at + record_separator_.size();
  }
  return start;
}

// The text before a header: the lines before its last are messages, the last names the columns.
void PsqlOutputReader::open_set(std::string_view text) {
  const std::string readable = text::valid_utf8(text) ? std::string() : text::lossy_utf8_text(text);
  if (!readable.empty()) text = readable;
  const auto last_feed = text.rfind('\n');
  std::string_view header = text;
  if (last_feed != std::string_view::npos) {
    header = text.substr(last_feed + 1);
    const std::string_view before = text.substr(0, last_feed);
    std::size_t start = 0;
    while (start <= before.size()) {
      auto end = before.find('\n', start);
      auto line = before.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty()) out_.messages.emplace_back(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  set_ = ResultSet{};
  for_each_part(header, field_separator_, [&](std::string_view name) { set_.columns.emplace_back(name); });
  in_set_ = true;
}

// A piece that a record marker ended: a header's text, a row, or the set's footer with the text of
// the next header after it.
void PsqlOutputReader::take_piece(std::string_view piece) {
  if (!in_set_) return open_set(piece);
  // The footer, "(N rows)", is written only for a record that could be it.
  if (piece.starts_with('(')) {
    const std::size_t count = set_.rows.size();
    const std::string footer = text::fill("({} row{})\n", count, count == 1 ? "" : "s");
    if (piece.starts_with(footer)) {
      out_.sets.push_back(std::move(set_));
      return open_set(piece.substr(footer.size()));
    }
  }
  if (text::valid_utf8(piece))
    add_psql_record(piece, field_separator_, null_marker_, set_.rows);
  else
    add_psql_record(text::lossy_utf8_text(piece), field_separator_, null_marker_, set_.rows);
}

PsqlOutput PsqlOutputReader::finish() && {
  std::string_view rest = pending_;
  const std::string readable = text::valid_utf8(rest) ? std::string() : text::lossy_utf8_text(rest);
  if (!readable.empty()) rest = readable;
  if (in_set_) {
    const std::size_t count = set_.rows.size();
    const std::string footer = text::fill("({} row{})\n", count, count == 1 ? "" : "s");
    out_.sets.push_back(std::move(set_));
    if (!rest.starts_with(footer)) return std::move(out_);
    rest.remove_prefix(footer.size());
  }
  append_message_lines(rest, out_.messages);
  return std::move(out_);
}

PsqlOutput parse_psql_output(std::string_view output, std::string_view field_separator,
                             std::string_view record_separator, std::string_view null_marker) {
  PsqlOutputReader reader{std::string(field_separator), std::string(record_separator), std::string(null_marker)};
  reader.feed(output);
  return std::move(reader).finish();
}

// The count is the last word of a tag: "INSERT 0 5" and "UPDATE 3" add up to 8. Messages such as
// "CREATE TABLE" are passed over, and without a countable tag the result is none, which differs
// from zero rows.
std::optional<std::int64_t> psql_affected_rows(const std::vector<std::string>& messages) {
  constexpr std::array<std::string_view, 5> tags{"INSERT", "UPDATE", "DELETE", "MERGE", "COPY"};
  std::optional<std::int64_t> total;
  for (const auto& message : messages) {
    const auto words = split_all(message, " ");
    if (words.size() < 2) continue;
    bool tag = false;
    for (auto t : tags) tag = tag || words.front() == t;
    if (!tag) continue;
    auto count = parse_i64_text(words.back());
    if (!count) continue;
    std::int64_t sum = 0;
    // A sum beyond 64 bits stays at the nearest limit instead of overflowing, which would be
    // undefined for signed numbers.
    if (__builtin_add_overflow(total.value_or(0), *count, &sum)) sum = *count < 0 ? INT64_MIN : INT64_MAX;
    total = sum;
  }
  return total;
}

}  // namespace quarn::dbclient
