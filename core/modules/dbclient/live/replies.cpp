/*
 * Turns the text a live client session printed into result sets, messages, an affected-row count
 * and an error. The psql and sqlite3 readers first look for the caller's marker, which separates
 * the statement's own output from its status, and answer with an error when it is absent. A reply
 * cut at its bound may end before that marker, so parse_cut_live_reply reads it without one.
 * Nothing is kept between calls: SQLite's running total comes in as an argument and goes back in
 * the result.
 */
#include "core/modules/dbclient/live/replies.hpp"

#include <span>

#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

// The lines from `from` up to `to` as one trimmed text.
std::string join_trimmed(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  return std::string(text::trim_unicode(text::join(std::span(lines).subspan(from, to - from), "\n")));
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
  // Cut at line feeds only: the client's lines are taken as it printed them.
  for (auto line : text::split_at(reply, '\n'))
    if (line.size() >= 6 && line.starts_with("ERROR ")) errors.push_back(without_line_clause(line));
  return errors;
}

LiveReply parse_live_mysql_reply(std::string_view reply) {
  LiveReply out;
  out.sets = parse_mysql_xml(reply);
  out.affected = take_mysql_affected_set(out.sets, {"__qn_affected", "__qn_mark"});
  const auto errors = mysql_error_lines(reply);
  if (!errors.empty()) out.error = text::join(errors, "\n");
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
  // Sets and messages are read from the text before the marker only, so rows printed ahead of a
  // failure are kept beside the error.
  auto parsed = read_psql_marked_output(reply.substr(0, at), token);
  out.sets = std::move(parsed.sets);
  out.messages = std::move(parsed.messages);
  out.affected = parsed.affected;
  const auto rest = text::split_at(reply.substr(at + begin.size()), '\n');
  if (!rest.empty() && text::trim_unicode(rest[0]) == "true") {
    const std::string end = text::fill("E{}", marker);
    std::size_t last = 1;
    while (last < rest.size() && rest[last] != end) ++last;
    std::string message = join_trimmed(rest, 1, last);
    out.error = message.empty() ? std::string(kPsqlOwnFailure) : text::fill("ERROR:  {}", message);
  }
  return out;
}

SqliteLiveReply parse_live_sqlite_reply(std::string_view reply, std::string_view marker, std::int64_t previous_total) {
  SqliteLiveReply out;
  out.total = previous_total;
  const auto lines = text::split_at(reply, '\n');
  const std::string prefix = text::fill("'{} ", marker);
  std::size_t mark = lines.size();
  // Searched from the end, so that an earlier line of data with the same start is not taken for
  // the mark.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (lines[i].starts_with(prefix)) {
      mark = i;
      break;
    }
  if (mark == lines.size()) {
    out.reply.error = "Unexpected reply from sqlite3.";
    return out;
  }
  // With marker "m" the line 'm 42' leaves 42 and a quote, and the digit scan stops at the quote.
  // Without readable digits the total stays at previous_total.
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
  if (auto set = parse_sqlite_quote_set(text::join(std::span(lines).first(data_end), "\n")))
    out.reply.sets.push_back(std::move(*set));
  // The count is the growth of the total: 40 before and 42 now gives 2. No growth leaves it unset,
  // while an error still hands back the new total.
  if (!out.reply.error && out.total > previous_total) out.reply.affected = out.total - previous_total;
  return out;
}

LiveReply parse_cut_live_reply(DbEngine engine, std::string_view reply, std::string_view token,
                               ssh::OutputBound bound) {
  // The cut can fall inside a multi-byte character, so the text is made valid UTF-8 before it is
  // parsed.
  const std::string text = text::lossy_utf8_text(reply);
  LiveReply out;
  switch (engine) {
    case DbEngine::mysql: out = parse_live_mysql_reply(text); break;
    case DbEngine::postgres: {
      auto parsed = read_psql_marked_output(text, token);
      out.sets = std::move(parsed.sets);
      out.messages = std::move(parsed.messages);
      break;
    }
    default:
      // The last row may have been cut inside a value: it is dropped.
      if (auto set = parse_sqlite_quote_set(text)) {
        set->rows.drop_last_row();
        out.sets.push_back(std::move(*set));
      }
      break;
  }
  out.cut = true;
  out.messages.push_back(result_cut_text(bound));
  out.messages.emplace_back("The session ended. The server rolled back any open transaction.");
  return out;
}

}  // namespace quarn::dbclient
