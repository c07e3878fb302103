#include "core/modules/dbclient/live/replies.hpp"

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join_trimmed(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += '\n';
    joined += lines[i];
  }
  return std::string(text::trim_unicode(joined));
}

// The first " at line " that is followed by at least one digit, with those digits.
std::string without_line_clause(std::string_view line) {
  constexpr std::string_view clause = " at line ";
  for (auto at = line.find(clause); at != std::string_view::npos; at = line.find(clause, at + 1)) {
    auto end = at + clause.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end > at + clause.size()) return std::string(line.substr(0, at)) + std::string(line.substr(end));
  }
  return std::string(line);
}

}  // namespace

std::vector<std::string> mysql_error_lines(std::string_view reply) {
  std::vector<std::string> errors;
  for (auto line : cut_lines(reply))
    if (line.size() >= 6 && line.starts_with("ERROR ")) errors.push_back(without_line_clause(line));
  return errors;
}

LiveReply parse_live_mysql_reply(std::string_view reply) {
  LiveReply out;
  out.sets = parse_mysql_xml(reply);
  if (!out.sets.empty() && !out.sets.back().columns.empty() && out.sets.back().columns[0] == "__qn_affected") {
    const ResultSet trailer = std::move(out.sets.back());
    out.sets.pop_back();
    if (!trailer.rows.empty() && !trailer.rows[0].empty() && trailer.rows[0][0]) {
      auto count = parse_i64_text(*trailer.rows[0][0]);
      if (count && *count >= 0) out.affected = count;
    }
  }
  const auto errors = mysql_error_lines(reply);
  if (!errors.empty()) {
    std::string joined;
    for (const auto& line : errors) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    out.error = std::move(joined);
  }
  return out;
}

LiveReply parse_live_psql_reply(std::string_view reply, std::string_view marker, std::string_view token) {
  LiveReply out;
  const std::string begin = text::fill("B{} ", marker);
  const auto at = reply.find(begin);
  if (at == std::string_view::npos) {
    out.error = "Unexpected reply from psql.";
    return out;
  }
  const auto markers = psql_output_markers(token);
  auto parsed = parse_psql_output(reply.substr(0, at), markers.field_separator, markers.record_separator + "\n",
                                  markers.null_marker);
  out.sets = std::move(parsed.sets);
  out.messages = std::move(parsed.messages);
  out.affected = psql_affected_rows(out.messages);
  const auto rest = cut_lines(reply.substr(at + begin.size()));
  if (!rest.empty() && text::trim_unicode(rest[0]) == "true") {
    const std::string end = text::fill("E{}", marker);
    std::size_t last = 1;
    while (last < rest.size() && rest[last] != end) ++last;
    std::string message = join_trimmed(rest, 1, last);
    if (message.empty()) message = "the statement failed";
    out.error = text::fill("ERROR:  {}", message);
  }
  return out;
}

SqliteLiveReply parse_live_sqlite_reply(std::string_view reply, std::string_view marker, std::int64_t previous_total) {
  SqliteLiveReply out;
  out.total = previous_total;
  const auto lines = cut_lines(reply);
  const std::string prefix = text::fill("'{} ", marker);
  std::size_t mark = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;)
    if (lines[i].starts_with(prefix)) {
      mark = i;
      break;
    }
  if (mark == lines.size()) {
    out.reply.error = "Unexpected reply from sqlite3.";
    return out;
  }
  const auto after = lines[mark].substr(prefix.size());
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  if (digits > 0)
    if (auto total = parse_i64_text(after.substr(0, digits))) out.total = *total;
  std::size_t data_end = mark;
  for (std::size_t i = 0; i < mark; ++i)
    if (lines[i].starts_with("Parse error") || lines[i].starts_with("Runtime error") || lines[i].starts_with("Error:")) {
      data_end = i;
      out.reply.error = join_trimmed(lines, i, mark);
      break;
    }
  std::string data;
  for (std::size_t i = 0; i < data_end; ++i) {
    if (i > 0) data += '\n';
    data += lines[i];
  }
  auto rows = parse_sqlite_quote_rows(data);
  if (!rows.empty()) {
    ResultSet set;
    for (const auto& name : rows[0]) set.columns.push_back(name.value_or("NULL"));
    set.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    out.reply.sets.push_back(std::move(set));
  }
  if (!out.reply.error && out.total > previous_total) out.reply.affected = out.total - previous_total;
  return out;
}

}  // namespace quarn::dbclient
