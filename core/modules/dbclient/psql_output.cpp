/*
 * Reads psql's unaligned output, in which chosen separators stand between fields and records, into
 * result sets and messages. The text is split at the record separators, and a piece then serves as
 * header, row or footer depending on where it stands. Whatever follows a footer is carried over as
 * the start of the next set or as closing messages. The affected row count is taken afterwards
 * from the command tags among such messages.
 */
#include "core/modules/dbclient/psql_output.hpp"

#include <array>
#include <cstdint>

#include "core/text/fill.hpp"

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

PsqlOutput parse_psql_output(std::string_view output, std::string_view field_separator,
                             std::string_view record_separator, std::string_view null_marker) {
  PsqlOutput out;
  // With F and R as separators, "SET\nidFnameR1FannR(1 row)\n" splits into "SET\nidFname", "1Fann"
  // and "(1 row)\n". That gives the message SET, the columns id and name, and one row. Output
  // without any record separator skips the loop and becomes messages.
  const auto pieces = split_all(output, record_separator);
  std::string_view current = pieces[0];
  std::size_t next = 1;
  while (next < pieces.size()) {
    // The last line of the current text is the header; the lines before it are messages.
    const auto last_feed = current.rfind('\n');
    std::string_view header = current;
    if (last_feed != std::string_view::npos) {
      header = current.substr(last_feed + 1);
      std::string_view before = current.substr(0, last_feed);
      std::size_t start = 0;
      while (start <= before.size()) {
        auto end = before.find('\n', start);
        auto line = before.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) out.messages.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
    ResultSet set;
    for (auto name : split_all(header, field_separator)) set.columns.emplace_back(name);
    bool ended = false;
    for (std::size_t i = next; i < pieces.size(); ++i) {
      // The footer, "(N rows)", is written only for a record that could be it.
      if (pieces[i].starts_with('(')) {
        // The footer must state the number of rows read so far. After two rows "(2 rows)" ends the
        // set, while a record such as "(5 rows)" or "(abc)" is kept as data.
        const std::size_t count = set.rows.size();
        const std::string footer = text::fill("({} row{})\n", count, count == 1 ? "" : "s");
        if (pieces[i].starts_with(footer)) {
          out.sets.push_back(std::move(set));
          // The footer shares its piece with the text up to the next separator, which holds later
          // messages and perhaps the next header.
          current = pieces[i].substr(footer.size());
          next = i + 1;
          ended = true;
          break;
        }
      }
      // The output stopped before a footer came. The set is kept with the rows before this piece,
      // and the piece itself is not added, since no separator marks it as complete.
      if (i + 1 == pieces.size()) {
        out.sets.push_back(std::move(set));
        return out;
      }
      add_psql_record(pieces[i], field_separator, null_marker, set.rows);
    }
    if (!ended) return out;  // not reached: the last piece always ends the loop above
  }
  append_message_lines(current, out.messages);
  return out;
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
