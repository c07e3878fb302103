#include "core/text/record.hpp"

#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"

namespace quarn::text {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool of_kind(std::string_view line, std::string_view kind) {
  return line.size() >= kind.size() && line.substr(0, kind.size()) == kind &&
         (line.size() == kind.size() || line[kind.size()] == '|');
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        v[k] = base64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes += static_cast<char>((triple >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((triple >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(triple & 0xFF);
  }
  return bytes;
}

std::optional<std::vector<std::string>> read_record(std::string_view line, std::string_view kind,
                                                    std::string_view shape) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!of_kind(line, kind)) return std::nullopt;
  line.remove_prefix(kind.size());
  std::vector<std::string_view> pieces;
  if (!line.empty()) {
    pieces = split_at(line.substr(1), '|');
  }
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
    if (!of_kind(line, kind)) continue;
    if (auto fields = read_record(line, kind, shape))
      out.rows.push_back(std::move(*fields));
    else
      out.refused = true;
  }
  return out;
}

}  // namespace quarn::text
