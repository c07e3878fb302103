/*
 * Reads a Target from JSON of the form {"kind": "user", "value": "name"} and writes the same form
 * back, with kind_names linking the words to the enum in both directions.
 */
#include "core/modules/cron/target.hpp"

#include <algorithm>
#include <array>

#include "core/json/fields.hpp"

namespace quarn::cron {

namespace {
// In the order of Target::Kind: the position is used as the enum value, so a new kind must go to
// the same place in both.
constexpr std::array<std::string_view, 3> kind_names{"mine", "user", "file"};
}

std::expected<Target, std::string> target_from_json(const json::Document& value) {
  if (!value.is_object())
    return std::unexpected(json::invalid_type(value, "adjacently tagged enum Target"));
  std::string kind;
  std::optional<json::Value> content;
  json::RecordReader reader("adjacently tagged enum Target");
  reader.required("kind", kind).field("value", content);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  auto found = std::ranges::find(kind_names, kind);
  if (found == kind_names.end()) return std::unexpected(json::unknown_variant(kind, kind_names));
  Target target;
  target.kind = static_cast<Target::Kind>(found - kind_names.begin());
  if (target.kind == Target::mine) {
    // "mine" takes no value, though a null one counts as absent; the other kinds need a string,
    // and null counts as missing there too.
    if (content && !content->is_null())
      return std::unexpected(json::invalid_type(json::Document::parse(content->dump()), "unit variant"));
    return target;
  }
  if (!content || content->is_null()) return std::unexpected(json::missing_field("value"));
  if (!content->is_string())
    return std::unexpected(json::invalid_type(json::Document::parse(content->dump()), "a string"));
  target.value = content->get<std::string>();
  return target;
}

json::Document target_to_json(const Target& target) {
  json::Document out = json::Document::object();
  out["kind"] = kind_names[target.kind];
  if (target.kind != Target::mine) out["value"] = target.value;
  return out;
}

}  // namespace quarn::cron
