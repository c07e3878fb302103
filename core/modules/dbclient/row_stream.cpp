#include "core/modules/dbclient/row_stream.hpp"

#include <algorithm>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/readers.hpp"
#include "core/modules/dbclient/psql_output.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

namespace {

// Where a search for `what` resumes in a text that grows: just before the end, so that a marker
// split between two chunks is found once its second half arrives.
std::size_t resume_point(std::size_t size, std::string_view what) {
  return size >= what.size() ? size - what.size() + 1 : 0;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string export_row_too_large_text(std::size_t megabytes) {
  return text::fill(
      "A row of the result is larger than {} MB, more than an export holds at once; the export was stopped and "
      "the file was not written.",
      megabytes);
}

RowStreamReader::RowStreamReader(DbEngine engine, std::string marker, std::size_t row_bound)
    : engine_(engine), marker_(std::move(marker)), row_bound_(row_bound) {}

bool RowStreamReader::feed(std::string_view bytes, ResultSet& batch) {
  batch.rows.clear();
  if (done_) return true;
  pending_ += bytes;
  switch (engine_) {
    case DbEngine::mysql: read_mysql(batch); break;
    case DbEngine::postgres: read_psql(batch); break;
    case DbEngine::sqlite: read_sqlite(batch); break;
    case DbEngine::redis: done_ = true; break;
  }
  rows_ += batch.rows.size();
  if (columns_) batch.columns = *columns_;
  if (done_) pending_.clear();
  return pending_.size() <= row_bound_;
}

// The XML of `mysql --xml`: the set's start tag, then <row> elements; a value never holds "<" (it
// is written "&lt;"), so every "</row>" ends a row.
void RowStreamReader::read_mysql(ResultSet& batch) {
  constexpr std::string_view row_end = "</row>", set_end = "</resultset>";
  if (!in_set_) {
    const auto start = pending_.find("<resultset");
    if (start == std::string::npos) return;
    const auto attr = pending_.find("statement=\"", start);
    if (attr == std::string::npos) return;
    const auto quote = pending_.find('"', attr + 11);
    if (quote == std::string::npos) return;
    const auto gt = pending_.find('>', quote + 1);
    if (gt == std::string::npos) return;
    pending_.erase(0, gt + 1);
    in_set_ = true;
    scanned_ = 0;
  }
  std::size_t whole = 0;  // the end of the last whole row
  for (auto at = pending_.find(row_end, scanned_); at != std::string::npos; at = pending_.find(row_end, whole))
    whole = at + row_end.size();
  if (whole > 0) {
    auto parsed = parse_mysql_xml("<resultset statement=\"\">" + pending_.substr(0, whole) + "</resultset>");
    if (!parsed.empty()) {
      batch.rows = std::move(parsed.front().rows);
      if (!columns_ && !parsed.front().columns.empty()) columns_ = parsed.front().columns;
    }
    pending_.erase(0, whole);
  }
  const auto next = std::find_if_not(pending_.begin(), pending_.end(), is_xml_space) - pending_.begin();
  const std::string_view rest = std::string_view(pending_).substr(next);
  if (rest.starts_with(set_end) || (rest.size() >= set_end.size() && !rest.starts_with("<row>"))) {
    done_ = true;
    return;
  }
  scanned_ = resume_point(pending_.size(), row_end);
}

// psql's unaligned output with the run's markers: messages and the header line, then each row
// after a record marker, then the "(N rows)" footer.
void RowStreamReader::read_psql(ResultSet& batch) {
  const auto markers = psql_output_markers(marker_);
  const std::string record_end = markers.record_separator + "\n";
  std::size_t start = 0;
  while (true) {
    const auto at = pending_.find(record_end, std::max(start, scanned_));
    if (at == std::string::npos) break;
    const std::string_view record = std::string_view(pending_).substr(start, at - start);
    if (!in_set_) {
      const auto feed = record.rfind('\n');
      const auto header = feed == std::string_view::npos ? record : record.substr(feed + 1);
      std::vector<std::string> names;
      Rows cells;
      add_psql_record(header, markers.field_separator, "", cells);
      for (const auto& name : cells[0]) names.emplace_back(name.value_or(""));
      columns_ = std::move(names);
      in_set_ = true;
    } else {
      // A later set begins after the first one's footer.
      const std::size_t count = rows_ + batch.rows.size();
      if (record.starts_with(text::fill("({} row{})\n", count, count == 1 ? "" : "s"))) {
        done_ = true;
        return;
      }
      add_psql_record(record, markers.field_separator, markers.null_marker, batch.rows);
    }
    start = at + record_end.size();
  }
  pending_.erase(0, start);
  scanned_ = resume_point(pending_.size(), record_end);
}

// sqlite3's quote mode: one line per row, the first naming the columns; a line feed inside a
// quoted text is part of the value. The marker line ends the statement's output.
void RowStreamReader::read_sqlite(ResultSet& batch) {
  std::size_t line_start = 0, rows_start = 0;
  std::size_t at = scanned_;
  for (; at < pending_.size(); ++at) {
    const char c = pending_[at];
    if (c == '\'') {
      quoted_ = !quoted_;
      continue;
    }
    if (c != '\n' || quoted_) continue;
    const std::string_view line = std::string_view(pending_).substr(line_start, at - line_start);
    if (line == marker_) {
      done_ = true;
      break;
    }
    if (!columns_) {
      std::vector<std::string> names;
      const Rows header = parse_sqlite_quote_rows(line);
      if (!header.empty())
        for (const auto& name : header[0]) names.emplace_back(name.value_or("NULL"));
      columns_ = std::move(names);
      rows_start = at + 1;
    }
    line_start = at + 1;
  }
  if (line_start > rows_start)
    batch.rows = parse_sqlite_quote_rows(std::string_view(pending_).substr(rows_start, line_start - rows_start));
  if (done_) return;
  pending_.erase(0, line_start);
  scanned_ = at - line_start;
}

}  // namespace quarn::dbclient
