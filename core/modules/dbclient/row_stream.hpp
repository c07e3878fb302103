#pragma once
// Reading a client's output while it streams, for an export of every row of a result: the rows of
// the first result set are handed on as soon as each has arrived whole, and only the part of a
// row still on its way is held. A row that alone passes the bound ends the reading.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

class RowStreamReader {
 public:
  // `marker`: for psql the run id of its markers (psql_output_markers), for sqlite3 the line it
  // prints after the statement; MySQL's XML needs none.
  RowStreamReader(DbEngine engine, std::string marker, std::size_t row_bound);

  // The next bytes of the client's standard output. `batch` gets the rows that are whole now (its
  // columns are the set's, once known). False when what waits for the rest of a row has passed
  // the bound.
  bool feed(std::string_view bytes, ResultSet& batch);
  // The set's column names: none until the client has printed them (MySQL names them with the
  // first row, sqlite3 prints none for a set without rows).
  const std::optional<std::vector<std::string>>& columns() const { return columns_; }

 private:
  void read_mysql(ResultSet& batch);
  void read_psql(ResultSet& batch);
  void read_sqlite(ResultSet& batch);

  DbEngine engine_;
  std::string marker_;
  std::size_t row_bound_;
  std::string pending_;
  std::size_t scanned_ = 0;  // how far `pending_` was searched without finding an end
  bool in_set_ = false;      // past the set's start (MySQL's start tag, psql's header)
  bool done_ = false;        // the first set has ended: the rest is not read
  bool quoted_ = false;      // sqlite3: inside a quoted value at `scanned_`
  std::optional<std::vector<std::string>> columns_;
  std::size_t rows_ = 0;
};

// "A row of the result is larger than N MB, more than an export holds at once; the export was
// stopped and the file was not written."
std::string export_row_too_large_text(std::size_t megabytes);

}  // namespace quarn::dbclient
