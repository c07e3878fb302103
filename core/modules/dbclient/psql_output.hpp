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
