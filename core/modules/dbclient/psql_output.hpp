#pragma once
// Reading psql's unaligned output, printed with a field marker, a record marker and a null marker
// of the run's own: result sets (each ended by its row-count footer) and the lines around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

struct PsqlOutput {
  std::vector<ResultSet> sets;
  std::vector<std::string> messages;
};

// Reads psql's output as it arrives, in pieces of any size: the whole records of each set are
// read at once, and only the text after the last record marker is held until more comes. Reading
// the whole output in one piece gives what reading it in any pieces gives.
class PsqlOutputReader {
 public:
  // record_separator is exactly what psql prints: the record marker and one line feed.
  PsqlOutputReader(std::string field_separator, std::string record_separator, std::string null_marker);
  void feed(std::string_view bytes);
  // Bytes fed so far.
  std::size_t fed() const { return fed_; }
  // What was read, the output having ended: a set without its footer keeps its whole rows (the
  // text after its last record marker is a row cut short, or nothing), and the text after the last
  // set's footer is read as messages.
  PsqlOutput finish() &&;

 private:
  // Reads the pieces of `text` that a record marker ends; where the rest begins.
  std::size_t take_pieces(std::string_view text);
  void take_piece(std::string_view piece);
  void open_set(std::string_view text);

  std::string field_separator_, record_separator_, null_marker_;
  std::string pending_;      // the text after the last record marker
  std::size_t scanned_ = 0;  // how far `pending_` was searched for a record marker
  std::size_t fed_ = 0;
  bool in_set_ = false;      // past a header, before its footer
  ResultSet set_;
  PsqlOutput out_;
};

// record_separator is exactly what psql printed: the record marker and one line feed.
PsqlOutput parse_psql_output(std::string_view output, std::string_view field_separator,
                             std::string_view record_separator, std::string_view null_marker);

// One record (the text between two record markers) as a row of `rows`, the null marker as NULL.
void add_psql_record(std::string_view record, std::string_view field_separator, std::string_view null_marker,
                     Rows& rows);

// The sum of the row counts of the INSERT, UPDATE, DELETE, MERGE and COPY tags; none without such
// a tag.
std::optional<std::int64_t> psql_affected_rows(const std::vector<std::string>& messages);

}  // namespace quarn::dbclient
