/*
 * Fields are made valid UTF-8 only after parsing, so read_records sees the original bytes.
 */
#include "core/text/record_text.hpp"

#include "core/text/utf8.hpp"

namespace quarn::text {

Records read_text_records(std::string_view text, std::string_view kind, std::string_view shape) {
  Records records = read_records(text, kind, shape);
  // References let each field be replaced in place.
  for (auto& row : records.rows)
    for (auto& field : row) field = lossy_utf8_text(field);
  return records;
}

}  // namespace quarn::text
