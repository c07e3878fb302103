/*
 * Turns the raw text that the MySQL, SQLite and psql clients print into result sets, rows,
 * messages and counts. The MySQL and SQLite parsers each walk one string with a position that
 * moves forward, and add cells to an open row that is closed when its end is seen. psql's output
 * goes through a reader that can be fed in pieces, and its parsed form then becomes a QueryResult.
 * The parsers keep what they could read of text that stops early, since a run can be cut at its
 * output bound.
 */
#include "core/modules/dbclient/backend/readers.hpp"

#include <algorithm>
#include <optional>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives text.size() at the end of the text, never more, so that the callers' substr(at) stays in
// range.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_xml_space(text[at])) ++at;
  return at;
}

// One pass from left to right: text that was put in is not searched again. A `start` still at 0
// after the loop means that nothing matched, and the string is left untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    auto at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string decode_xml_text(std::string_view piece) {
  std::string text = text::lossy_utf8_text(piece);
  if (text.find('&') == std::string::npos) return text;
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  // The ampersand has to be decoded last: the value "&lt;" arrives as "&amp;lt;", and decoding
  // "&amp;" first would make "&lt;" of it, which the next step would wrongly turn into "<".
  replace_all(text, "&amp;", "&");
  return text;
}

// `at` stands after the last piece that was fully read. Names are collected apart from the set and
// handed over only when their row is closed, so a set whose first row is incomplete has neither
// columns nor rows.
std::vector<ResultSet> parse_mysql_xml(std::string_view out) {
  constexpr std::string_view field_start = "<field name=\"";
  constexpr std::string_view nil_form = " xsi:nil=\"true\" />";
  std::vector<ResultSet> sets;
  std::size_t at = 0;
  while (true) {
    auto start = out.find("<resultset", at);
    if (start == std::string_view::npos) return sets;
    auto attr = out.find("statement=\"", start);
    if (attr == std::string_view::npos) return sets;
    auto close_quote = out.find('"', attr + 11);
    if (close_quote == std::string_view::npos) return sets;
    // Searched from behind the closing quote, so that a ">" within the statement's text cannot end
    // the tag.
    auto gt = out.find('>', close_quote + 1);
    if (gt == std::string_view::npos) return sets;
    at = gt + 1;
    ResultSet set;
    while (true) {
      at = skip_space(out, at);
      if (out.substr(at).starts_with("<row>")) {
        at += 5;
        // The columns are named by the first row that has fields.
        const bool naming = set.columns.empty();
        std::vector<std::string> names;
        bool malformed = false;
        while (true) {
          at = skip_space(out, at);
          auto rest = out.substr(at);
          if (rest.starts_with("</row>")) {
            at += 6;
            break;
          }
          if (!rest.starts_with(field_start)) {
            malformed = true;
            break;
          }
          auto name_start = at + field_start.size();
          auto name_end = out.find('"', name_start);
          if (name_end == std::string_view::npos) {
            malformed = true;
            break;
          }
          if (naming) names.push_back(decode_xml_text(out.substr(name_start, name_end - name_start)));
          auto after = out.substr(name_end + 1);
          // NULL has a form of its own without a closing tag, which keeps it apart from an empty
          // value: name="a"></field> goes on below and gives an empty cell.
          if (after.starts_with(nil_form)) {
            set.rows.add_null();
            at = name_end + 1 + nil_form.size();
            continue;
          }
          if (!after.starts_with(">")) {
            malformed = true;
            break;
          }
          auto value_start = name_end + 2;
          // A "<" in the value is printed as "&lt;", so the first "</field>" is the real end. None
          // at all means that the output stops inside this value.
          auto value_end = out.find("</field>", value_start);
          if (value_end == std::string_view::npos) {
            malformed = true;
            break;
          }
          set.rows.add_cell(decode_xml_text(out.substr(value_start, value_end - value_start)));
          at = value_end + 8;
        }
        // The unfinished row goes, as a value cut short would pass for a whole one; the rows
        // before it stay, and this set is the last one.
        if (malformed) {
          set.rows.drop_open_row();
          sets.push_back(std::move(set));
          return sets;
        }
        if (naming) set.columns = std::move(names);
        set.rows.end_row();
        continue;
      }
      break;
    }
    at = skip_space(out, at);
    sets.push_back(std::move(set));
    // The set is kept even when its closing tag is missing, but nothing after it is read.
    if (!out.substr(at).starts_with("</resultset>")) return sets;
    at += 12;
  }
}

namespace {

// A cell of text that may not be UTF-8, with each invalid subpart replaced.
void add_text_cell(Rows& rows, std::string_view text) {
  if (text::valid_utf8(text))
    rows.add_cell(text);
  else
    rows.add_cell(text::lossy_utf8_text(text));
}

// Quote mode's rows into `rows`; with `header`, the first row's cells are the header's instead
// (NULL as "NULL"), and whether there was one is answered.
bool read_sqlite_quote_rows(std::string_view out, Rows& rows, std::vector<std::string>* header) {
  bool headed = false;
  // Runs after each closed row. Only the first one is moved to the header, and the clear makes the
  // first data row rows[0].
  auto end_row = [&] {
    if (header && !headed) {
      for (const auto& name : rows[rows.size() - 1]) header->emplace_back(name.value_or("NULL"));
      rows.clear();
      headed = true;
    }
  };
  std::size_t at = 0;
  std::string value;
  while (at < out.size()) {
    // One value.
    if (out[at] == '\'') {
      value.clear();
      ++at;
      while (at < out.size()) {
        if (out[at] == '\'') {
          // A doubled apostrophe is one character of the text: 'it''s' gives it's. A single one
          // ends the value.
          if (at + 1 < out.size() && out[at + 1] == '\'') {
            value += '\'';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        // The run up to the next apostrophe at once.
        const auto stop = std::min(out.find('\'', at), out.size());
        // Without another apostrophe `stop` is the end of the output, so text that was cut open is
        // kept as far as it goes.
        value.append(out, at, stop - at);
        at = stop;
      }
      add_text_cell(rows, value);
    } else {
      // Numbers, NULL and blobs such as X'0AFF' begin without an apostrophe and run to the next
      // comma or line feed. An empty line becomes a row with one empty cell.
      auto end = out.find_first_of(",\n", at);
      if (end == std::string_view::npos) end = out.size();
      auto bare = out.substr(at, end - at);
      if (bare == "NULL")
        rows.add_null();
      else
        add_text_cell(rows, bare);
      at = end;
    }
    // After the value.
    if (at >= out.size()) break;
    if (out[at] == ',') {
      ++at;
      if (at >= out.size()) rows.add_cell("");  // a trailing comma: one empty value
      continue;
    }
    if (out[at] == '\n') ++at;
    rows.end_row();
    end_row();
  }
  // Output that ends without a line feed leaves its last row open; it is closed here and may still
  // be the header.
  if (rows.row_open()) {
    rows.end_row();
    end_row();
  }
  return headed;
}

}  // namespace

// With no header asked for, the line of column names stays as the first row. read_sqlite_run
// relies on this: the count of total_changes() is in rows[1][0] of two rows.
Rows parse_sqlite_quote_rows(std::string_view out) {
  Rows rows;
  read_sqlite_quote_rows(out, rows, nullptr);
  return rows;
}

std::optional<ResultSet> parse_sqlite_quote_set(std::string_view output) {
  ResultSet set;
  if (!read_sqlite_quote_rows(output, set.rows, &set.columns)) return std::nullopt;
  return set;
}

// Columns are known only from a complete row, so a count that was cut off does not match the
// header and stays in `sets`, where read_mysql_run drops it. A matching set is removed before its
// value is looked at, so that it is not shown as a result even when it holds no usable count.
std::optional<std::int64_t> take_mysql_affected_set(std::vector<ResultSet>& sets,
                                                    const std::vector<std::string>& header) {
  if (sets.empty() || sets.back().columns != header) return std::nullopt;
  const ResultSet last = std::move(sets.back());
  sets.pop_back();
  if (last.rows.empty() || last.rows[0].empty() || !last.rows[0][0]) return std::nullopt;
  auto count = parse_i64_text(*last.rows[0][0]);
  if (count && *count >= 0) return count;
  return std::nullopt;
}

// `run_id` must be the one that the run's psql_flags got, or the separators in the output are not
// recognised.
PsqlOutputReader psql_marked_reader(std::string_view run_id) {
  auto markers = psql_output_markers(run_id);
  return PsqlOutputReader(std::move(markers.field_separator), markers.record_separator + "\n",
                          std::move(markers.null_marker));
}

QueryResult read_psql_marked_output(std::string_view output, std::string_view run_id) {
  auto reader = psql_marked_reader(run_id);
  reader.feed(output);
  return psql_query_result(std::move(reader).finish());
}

QueryResult psql_query_result(PsqlOutput&& parsed) {
  QueryResult result;
  result.sets = std::move(parsed.sets);
  result.messages = std::move(parsed.messages);
  // Counted from result.messages, so it has to come after the move above; parsed.messages no
  // longer holds the lines.
  result.affected = psql_affected_rows(result.messages);
  return result;
}

// Warnings that the client prints before the error are left out, while the lines after the first
// "ERROR" stay, since a message can span several. Without such a line the whole text is kept, so
// the shell's or sudo's own complaint still shows.
std::string mysql_error_text(std::string_view stderr_text) {
  const auto lines = text::split_lines(stderr_text);
  const auto first = std::ranges::find_if(lines, [](std::string_view line) { return line.starts_with("ERROR"); });
  if (first == lines.end()) return std::string(text::trim_blanks(stderr_text));
  return std::string(text::trim_blanks(text::join(std::ranges::subrange(first, lines.end()), "\n")));
}

}  // namespace quarn::dbclient
