/*
 * Handles the sizes the engine reports and the clean-up that frees space. reclaimed_bytes adds up
 * the totals printed by prune commands, and size_text turns such a number back into text for
 * display. Disk usage rows pass through as the engine's own text, from its JSON lines to the
 * form's JSON. The clean-up choices are read from JSON and become one shell script, or nothing
 * when none is set.
 */
#include "core/modules/docker/sizes.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/json/fields.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

std::string size_text(double bytes) {
  // Written as a negated comparison so that NaN lands in this branch too. Values under 1000 are
  // cut to whole bytes: 999.9 gives "999 B".
  if (!(bytes >= 1000)) {
    long long whole = 0;
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so both are
    // dealt with before the cast. The upper end needs no test, being below 1000 here.
    if (std::isnan(bytes)) whole = 0;
    else if (bytes <= static_cast<double>(std::numeric_limits<long long>::min()))
      whole = std::numeric_limits<long long>::min();
    else whole = static_cast<long long>(bytes);
    return std::to_string(whole) + " B";
  }
  static constexpr std::array<const char*, 4> units = {"kB", "MB", "GB", "TB"};
  double value = bytes / 1000;
  std::size_t unit = 0;
  // Steps are decimal, not 1024: 1234567 becomes 1234.567 kB, then 1.234567 MB, shown as "1.2 MB".
  // The second condition stops at TB, so larger values just grow in number.
  while (value >= 1000 && unit + 1 < units.size()) {
    value /= 1000;
    ++unit;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, value >= 100 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return buffer;
}

namespace {

// Expects the unit in lower case. No unit counts as bytes, and an unknown one gives nothing, so
// the caller can skip the line.
std::optional<double> unit_factor(std::string_view unit) {
  static constexpr std::pair<std::string_view, double> table[] = {
      {"", 1},           {"b", 1},
      {"kb", 1e3},       {"kib", 1024.0},
      {"mb", 1e6},       {"mib", 1048576.0},
      {"gb", 1e9},       {"gib", 1073741824.0},
      {"tb", 1e12},      {"tib", 1099511627776.0},
  };
  for (const auto& [name, factor] : table)
    if (name == unit) return factor;
  return std::nullopt;
}

std::optional<double> read_decimal(std::string_view run) {
  // The first and last dot differ only when there are two or more, so "1.2.3" is refused while
  // "12" and "1.5" pass.
  if (run.empty() || run.find('.') != run.rfind('.')) return std::nullopt;
  if (run == ".") return std::nullopt;
  // strtod needs a terminated string, which a view into a longer line is not; hence the copy.
  return std::strtod(std::string(run).c_str(), nullptr);
}

}  // namespace

double reclaimed_bytes(const std::vector<std::string_view>& lines) {
  constexpr std::string_view marker = "Total reclaimed space:";
  // Negative zero is the neutral start for adding doubles. If no line counts it is returned as it
  // is, and size_text shows it as "0 B".
  double sum = -0.0;
  for (const auto& line : lines) {
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text::trim_unicode(line.substr(at + marker.size()));
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
    auto number = read_decimal(rest.substr(0, n));
    if (!number) continue;
    // Whatever follows the number must be exactly a unit. "Total reclaimed space: 1.5GB" gives 1.5
    // and "gb", so 1.5e9 is added; a line with further words after the unit is left out.
    std::string unit(text::trim_unicode(rest.substr(n)));
    for (char& c : unit)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto factor = unit_factor(unit);
    if (!factor) continue;
    sum += *number * *factor;
  }
  return sum;
}

std::vector<DiskUsageRow> read_disk_usage(std::string_view output) {
  std::vector<DiskUsageRow> rows;
  for (const auto& o : parse_json_lines(output))
    rows.push_back({json_text(o, "Type"), json_text(o, "TotalCount"), json_text(o, "Active"),
                    json_text(o, "Size"), json_text(o, "Reclaimable")});
  return rows;
}

json::Document to_json(const std::vector<DiskUsageRow>& rows) {
  json::Document out = json::Document::array();
  for (const auto& r : rows) {
    json::Document row = json::Document::object();
    row["kind"] = r.kind;
    row["total"] = r.total;
    row["active"] = r.active;
    row["size"] = r.size;
    row["reclaimable"] = r.reclaimable;
    out.push_back(std::move(row));
  }
  return out;
}

std::expected<PruneChoices, std::string> prune_choices_from_json(const json::Document& value) {
  PruneChoices c;
  // All six choices are marked as required, unlike the run form's optional fields, so a clean-up
  // is not planned from defaults.
  auto read = json::RecordReader("struct PruneChoices")
                  .required("stoppedContainers", c.stopped_containers)
                  .required("danglingImages", c.dangling_images)
                  .required("allUnusedImages", c.all_unused_images)
                  .required("buildCache", c.build_cache)
                  .required("unusedNetworks", c.unused_networks)
                  .required("unusedVolumes", c.unused_volumes)
                  .read(value, nullptr);
  if (!read) return std::unexpected(read.error());
  return c;
}

std::optional<std::string> prune_script(const PruneChoices& c) {
  // Stopped containers go first because they still hold their images and volumes; once they are
  // gone, the later steps can find those unused.
  std::vector<std::pair<std::string_view, std::string_view>> steps;
  if (c.stopped_containers)
    steps.emplace_back("echo '==> Removing stopped containers'", "docker container prune -f");
  // Removing all unused images includes the dangling ones, so with both choices set only the wider
  // command is added.
  if (c.all_unused_images)
    steps.emplace_back("echo '==> Removing all unused images'", "docker image prune -a -f");
  else if (c.dangling_images)
    steps.emplace_back("echo '==> Removing dangling images'", "docker image prune -f");
  if (c.build_cache) steps.emplace_back("echo '==> Removing build cache'", "docker builder prune -f");
  if (c.unused_networks)
    steps.emplace_back("echo '==> Removing unused networks'", "docker network prune -f");
  if (c.unused_volumes)
    steps.emplace_back("echo '==> Removing unused volumes'",
                       prune_volumes_command);
  if (steps.empty()) return std::nullopt;
  // Every step runs; the script's status is a failure when any step failed.
  std::string script = "rc=0";
  // Each step adds its heading and its command on separate lines. The "|| rc=1" belongs to the
  // command, so a failure is remembered and the next step still starts.
  for (const auto& [header, command] : steps) {
    script += '\n';
    script += header;
    script += '\n';
    script += command;
    script += " || rc=1";
  }
  script += "\nexit $rc";
  return script;
}

}  // namespace quarn::docker
