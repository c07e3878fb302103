/*
 * Picks out reply lines by their kind, splits the rest at '|' and decodes the fields that the
 * shape marks as base64. The reader of many records passes each matching line to the single-record
 * reader.
 */
#include "core/text/record.hpp"

#include "core/text/base64_text.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"

namespace quarn::text {

namespace {

// The kind must end at '|' or the line's end, so kind "DISK" does not match "DISKS|1".
bool of_kind(std::string_view line, std::string_view kind) {
  return line.size() >= kind.size() && line.substr(0, kind.size()) == kind &&
         (line.size() == kind.size() || line[kind.size()] == '|');
}

}  // namespace

std::optional<std::vector<std::string>> read_record(std::string_view line, std::string_view kind,
                                                    std::string_view shape) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!of_kind(line, kind)) return std::nullopt;
  line.remove_prefix(kind.size());
  std::vector<std::string_view> pieces;
  // A bare "K" has no fields, while "K|" has one empty field.
  if (!line.empty()) {
    pieces = split_at(line.substr(1), '|');
  }
  // Equal counts also keep shape[i] within range below.
  if (pieces.size() != shape.size()) return std::nullopt;
  std::vector<std::string> fields;
  fields.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (shape[i] == 'b') {
      auto decoded = decode_base64(pieces[i]);
      if (!decoded) return std::nullopt;
      fields.push_back(std::move(*decoded));
    } else {
      fields.emplace_back(pieces[i]);
    }
  }
  return fields;
}

Records read_records(std::string_view text, std::string_view kind, std::string_view shape) {
  Records out;
  for (std::string_view line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked first, so that a failed read_record means a malformed record, not another kind.
    if (!of_kind(line, kind)) continue;
    if (auto fields = read_record(line, kind, shape))
      out.rows.push_back(std::move(*fields));
    else
      out.refused = true;
  }
  return out;
}

}  // namespace quarn::text
