/*
 * Reads volume listings and usage figures from engine output, builds the commands that create and
 * remove a volume, and writes the results as JSON. The listing comes as one object per line, while
 * the usage figures come as a single array and are keyed by volume name so they can be matched to
 * the listing. Both readers use the same size and link-count parsing, and figures that are absent
 * stay empty optionals until to_json writes them as null.
 */
#include "core/modules/docker/volumes.hpp"

#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

// An empty text and "N/A" both mean that no size was given; keeping them apart from a real "0B"
// lets the JSON say null for unknown.
std::optional<std::string> size_of(const json::Value& o) {
  std::string size = json_text(o, "Size");
  if (size.empty() || size == "N/A") return std::nullopt;
  return size;
}

json::Document optional_json(const std::optional<std::int64_t>& v) {
  return v ? json::Document(*v) : json::Document(nullptr);
}
json::Document optional_json(const std::optional<std::string>& v) {
  return v ? json::Document(*v) : json::Document(nullptr);
}

}  // namespace

std::optional<VolumeSummary> volume_from_json(const json::Value& o) {
  VolumeSummary v;
  v.name = json_text(o, "Name");
  // The name identifies a volume in later commands and in the usage map, so a record without one
  // is dropped from the listing.
  if (v.name.empty()) return std::nullopt;
  v.driver = json_text(o, "Driver");
  v.mountpoint = json_text(o, "Mountpoint");
  v.scope = json_text(o, "Scope");
  v.links = parse_signed_count(json_text(o, "Links"));
  v.size = size_of(o);
  return v;
}

std::vector<VolumeSummary> read_volume_listing(std::string_view output) {
  std::vector<VolumeSummary> list;
  for (const auto& o : parse_json_lines(output))
    if (auto v = volume_from_json(o)) list.push_back(std::move(*v));
  return list;
}

std::map<std::string, VolumeUse> read_volume_usage(std::string_view output) {
  std::map<std::string, VolumeUse> usage;
  const json::Value value = json::Value::parse(text::trim_unicode(output), nullptr, false);
  // Output that does not parse is discarded without an exception and gives an empty map, just as a
  // non-array does.
  if (value.is_discarded() || !value.is_array()) return usage;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    std::string name = json_text(element, "Name");
    if (name.empty()) continue;
    // Should a name occur twice, the later element replaces the earlier one.
    usage.insert_or_assign(std::move(name),
                           VolumeUse{parse_signed_count(json_text(element, "Links")), size_of(element)});
  }
  return usage;
}

std::expected<std::string, std::string> volume_create_command(std::string_view name) {
  // Trimming comes before the check, so " data " passes and creates 'data', while "my data" is
  // refused for its inner space.
  name = text::trim_unicode(name);
  if (!is_valid_object_name(name))
    return std::unexpected(
        std::string("Volume names may only contain letters, digits, '_', '.' and '-'."));
  return "docker volume create " + text::shell_single_quote(name);
}

std::string volume_remove_command(std::string_view name) {
  return "docker volume rm " + text::shell_single_quote(name);
}

json::Document to_json(const std::vector<VolumeSummary>& volumes) {
  json::Document out = json::Document::array();
  for (const auto& v : volumes) {
    json::Document o = json::Document::object();
    o["name"] = v.name;
    o["driver"] = v.driver;
    o["mountpoint"] = v.mountpoint;
    o["scope"] = v.scope;
    o["links"] = optional_json(v.links);
    o["size"] = optional_json(v.size);
    out.push_back(std::move(o));
  }
  return out;
}

json::Document to_json(const std::map<std::string, VolumeUse>& usage) {
  json::Document out = json::Document::object();
  // Each volume becomes a pair in fixed order, links then size, for example "data": [2, "1.5GB"],
  // with null in the place of an unknown figure.
  for (const auto& [name, use] : usage)
    out[name] = json::Document::array({optional_json(use.links), optional_json(use.size)});
  return out;
}

}  // namespace quarn::docker
