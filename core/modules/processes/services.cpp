/*
 * Builds the systemctl and journalctl commands for service units and reads back what they print;
 * nothing here runs a command or keeps state between calls. A listing goes from
 * service_listing_script to parse_service_listing, which gathers unit blocks into a Table, adds
 * unit files that are not loaded, and sorts. An action goes from its word through
 * parse_service_action and service_action_command to read_action_output. The "@@" marker lines tie
 * scripts and readers together, so both sides must change at once.
 */
#include "core/modules/processes/services.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/modules/processes/fields.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::processes {

namespace {

// The loaded units and their states come from `systemctl show`, one "Key=value" a line, which
// prints a description holding a line break as "[unprintable]": list-units prints it raw, and a
// description (a template's "%I" is the instance name unescaped) with a line break then makes a
// line of its own that reads as another unit. Without --all, show's pattern leaves out the
// inactive units.
constexpr std::string_view kListingScript =
    R"~(if ! command -v systemctl >/dev/null 2>&1 || [ ! -d /run/systemd/system ]; then printf '%s\n' "@@NOSYSTEMD $(cat /proc/1/comm 2>/dev/null) $(command -v rc-service >/dev/null 2>&1 && echo openrc)"; exit 0; fi; )~"
    R"~(echo @@FILES; )~"
    R"~(systemctl list-unit-files --type=service --no-legend --no-pager 2>/dev/null; )~"
    R"~(echo @@SHOW; )~"
    R"~(systemctl show --all '*.service' -p Id -p LoadState -p ActiveState -p SubState -p Description -p MainPID -p MemoryCurrent --no-pager 2>/dev/null; )~"
    R"~(true)~";

// The action's exit status is saved in rc before the state queries overwrite it, and the script
// ends with it. Error text joins standard output, where read_action_output finds it. The "--"
// keeps a unit name that starts with a dash from being read as an option.
constexpr std::string_view kActionScript =
    R"~(systemctl {} -- {} 2>&1; rc=$?; printf '%s\n' "@@STATE $(systemctl is-active -- {} 2>/dev/null) $(systemctl is-enabled -- {} 2>/dev/null)"; exit $rc)~";

struct Table {
  std::unordered_map<std::string, ServiceInfo> services;
  // The hash map has no order of its own; this keeps the names as they were added, each once.
  std::vector<std::string> order;
};

// Turns the pairs gathered for one unit into a table entry, then empties the block so that no
// value carries over to the next unit. An empty block has no Id and adds nothing. The first block
// of a unit wins, and "not-found" units are left out.
void apply_show_block(std::unordered_map<std::string, std::string>& block, Table& table) {
  auto field = [&](const char* key) {
    auto it = block.find(key);
    return it == block.end() ? std::string() : it->second;
  };
  const std::string unit = field("Id");
  const std::string load = field("LoadState");
  if (unit.ends_with(".service") && !load.empty() && load != "not-found" &&
      !table.services.contains(unit)) {
    // The enabled state stays empty here; parse_service_listing fills it in from the unit files.
    auto info = new_service_info(unit, load, field("ActiveState"), field("SubState"),
                                 field("Description"), "");
    info.main_pid = parse_i64(field("MainPID")).value_or(0);
    std::optional<double> bytes;
    if (block.contains("MemoryCurrent")) bytes = parse_f64(field("MemoryCurrent"));
    // JSON has no infinity or NaN, so such a reading counts as none and to_json writes null.
    if (bytes && !std::isfinite(*bytes)) bytes.reset();
    info.memory = bytes;
    table.services.emplace(unit, std::move(info));
    table.order.push_back(unit);
  }
  block.clear();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

json::Document to_json(const ServiceInfo& s) {
  json::Document j = json::Document::object();
  j["unit"] = s.unit;
  j["name"] = s.name;
  j["load"] = s.load;
  j["active"] = s.active;
  j["sub"] = s.sub;
  j["description"] = s.description;
  j["enabled"] = s.enabled;
  j["mainPid"] = s.main_pid;
  j["memory"] = s.memory ? json::Document(*s.memory) : json::Document(nullptr);
  return j;
}

json::Document to_json(const ServicesReply& reply) {
  json::Document j = json::Document::object();
  if (reply.unsupported) {
    j["kind"] = "unsupported";
    j["init"] = reply.init;
    return j;
  }
  j["kind"] = "systemd";
  json::Document list = json::Document::array();
  for (const auto& s : reply.services) list.push_back(to_json(s));
  j["services"] = std::move(list);
  return j;
}

ServiceInfo new_service_info(std::string unit, std::string load, std::string active,
                             std::string sub, std::string description, std::string enabled) {
  ServiceInfo s;
  // Must come before the move below, which may leave unit empty.
  s.name = service_display_name(unit);
  s.unit = std::move(unit);
  s.load = std::move(load);
  s.active = std::move(active);
  s.sub = std::move(sub);
  s.description = std::move(description);
  s.enabled = std::move(enabled);
  return s;
}

std::string service_display_name(std::string_view unit) {
  if (unit.ends_with(".service")) unit.remove_suffix(8);
  return std::string(unit);
}

std::string_view service_listing_script() {
  return kListingScript;
}

std::optional<ServicesReply> parse_service_listing(std::string_view output) {
  const auto lines = text::split_lines(output);
  for (std::string_view line : lines) {
    if (!line.starts_with("@@NOSYSTEMD")) continue;
    std::vector<std::string_view> parts;
    // Splitting at each single space keeps empty fields in place. "@@NOSYSTEMD init openrc" is
    // reported as "OpenRC (init)"; without rc-service the line ends in a space, its last field is
    // empty and the answer is "init".
    std::size_t i = 0;
    while (true) {
      auto end = line.find(' ', i);
      parts.push_back(line.substr(i, end == std::string_view::npos ? end : end - i));
      if (end == std::string_view::npos) break;
      i = end + 1;
    }
    std::string init = parts.size() >= 2 ? std::string(parts[1]) : std::string("unknown");
    ServicesReply reply;
    reply.unsupported = true;
    reply.init = std::ranges::find(parts, std::string_view("openrc")) != parts.end()
                     ? "OpenRC (" + init + ")"
                     : init;
    return reply;
  }
  if (output.find("@@SHOW") == std::string_view::npos) return std::nullopt;

  Table table;
  std::unordered_map<std::string, std::string> files;
  std::unordered_map<std::string, std::string> block;
  std::string section;
  for (std::string_view raw : lines) {
    // Lines are split at line feeds only; a carriage return is white space to the trims.
    if (raw.size() >= 2 && raw.starts_with("@@")) {
      // Only an exact "@@FILES" or "@@SHOW" opens a section that is read. Lines from show start
      // with their key, so a description beginning with "@@" cannot open one.
      section = std::string(raw);
      continue;
    }
    if (section == "@@FILES") {
      auto w = words(raw);
      if (w.size() >= 2) files[std::string(w[0])] = std::string(w[1]);
    } else if (section == "@@SHOW") {
      if (raw.empty()) {
        apply_show_block(block, table);
        continue;
      }
      auto eq = raw.find('=');
      if (eq == std::string_view::npos) continue;
      // Cut at the first "=", so "Description=a=b" keeps "a=b" as its value.
      block[std::string(raw.substr(0, eq))] = std::string(trim_blanks(raw.substr(eq + 1)));
    }
  }
  // The last unit may have no blank line after it. If it had one, the block is already empty and
  // this does nothing.
  apply_show_block(block, table);

  // Sorted, because the hash map's order is arbitrary and the stable sort at the end would let it
  // show between names that differ only in case.
  std::map<std::string, std::string> unloaded;
  for (const auto& [name, state] : files) {
    // A name with "@." is a template such as "getty@.service", which cannot run without an
    // instance name.
    if (table.services.contains(name) || name.find("@.") != std::string::npos ||
        state == "masked" || state == "alias")
      continue;
    unloaded.emplace(name, state);
  }
  for (const auto& [name, state] : unloaded) {
    table.services.insert_or_assign(
        name, new_service_info(name, "not loaded", "inactive", "dead", "", state));
    table.order.push_back(name);
  }

  ServicesReply reply;
  for (const auto& name : table.order) {
    auto found = table.services.find(name);
    if (found == table.services.end()) continue;
    ServiceInfo service = std::move(found->second);
    table.services.erase(found);
    if (service.enabled.empty()) {
      if (auto file = files.find(service.unit); file != files.end()) {
        service.enabled = file->second;
      } else if (auto at = service.unit.find('@'); at != std::string::npos) {
        if (auto tmpl = files.find(service.unit.substr(0, at + 1) + ".service");
            tmpl != files.end())
          service.enabled = tmpl->second;
      }
    }
    reply.services.push_back(std::move(service));
  }
  std::ranges::stable_sort(reply.services, [](const ServiceInfo& a, const ServiceInfo& b) {
    return lower(a.unit) < lower(b.unit);
  });
  return reply;
}

std::expected<ServiceAction, std::string> parse_service_action(std::string_view text) {
  // A new action needs an entry here, its word in the error text below, and a case in both
  // switches that follow. Matching is exact, so "Start" fails.
  static constexpr std::pair<std::string_view, ServiceAction> names[] = {
      {"start", ServiceAction::start},   {"stop", ServiceAction::stop},
      {"restart", ServiceAction::restart}, {"reload", ServiceAction::reload},
      {"enable", ServiceAction::enable}, {"disable", ServiceAction::disable}};
  for (const auto& [name, action] : names)
    if (name == text) return action;
  return std::unexpected("unknown variant `" + std::string(text) +
                         "`, expected one of `start`, `stop`, `restart`, `reload`, `enable`, "
                         "`disable`");
}

std::string_view service_action_verb(ServiceAction action) {
  switch (action) {
    case ServiceAction::start:
      return "start";
    case ServiceAction::stop:
      return "stop";
    case ServiceAction::restart:
      return "restart";
    case ServiceAction::reload:
      return "reload";
    case ServiceAction::enable:
      return "enable";
    case ServiceAction::disable:
      return "disable";
  }
  return "start";
}

// The script runs enable and disable without "--now", which changes what starts at boot and not
// what runs now; hence "at boot" in their words.
std::string_view service_action_word(ServiceAction action) {
  switch (action) {
    case ServiceAction::start:
      return "started";
    case ServiceAction::stop:
      return "stopped";
    case ServiceAction::restart:
      return "restarted";
    case ServiceAction::reload:
      return "reloaded";
    case ServiceAction::enable:
      return "enabled at boot";
    case ServiceAction::disable:
      return "disabled at boot";
  }
  return "";
}

std::string service_action_command(std::string_view unit, ServiceAction action) {
  const std::string quoted = text::shell_single_quote(unit);
  // The slots take the verb once and the quoted unit three times: for the action, is-active and
  // is-enabled. The verb needs no quoting because it comes from the fixed set above.
  return text::fill(kActionScript, service_action_verb(action), quoted, quoted, quoted);
}

std::string service_state_command(std::string_view unit) {
  // is-active exits non-zero for a unit that is not active; the closing "true" makes that an
  // ordinary answer, carried by the printed word.
  return "systemctl is-active -- " + text::shell_single_quote(unit) + " 2>/dev/null; true";
}

std::string service_status_command(std::string_view unit) {
  return "systemctl status --no-pager -l -- " + text::shell_single_quote(unit) + " 2>&1; true";
}

std::string service_journal_command(std::string_view unit, int lines) {
  // There is no closing "true" here, so the exit status is journalctl's own.
  return text::fill("journalctl -u {} -n {} --no-pager 2>&1", text::shell_single_quote(unit), lines);
}

std::string service_follow_command(std::string_view unit) {
  // "-n 0" skips old lines and "-f" waits for new ones, so the command does not end by itself and
  // has to be stopped from outside.
  return "journalctl -u " + text::shell_single_quote(unit) + " -n 0 -f --no-pager";
}

json::Document to_json(const ServiceActionOutcome& o) {
  json::Document j = json::Document::object();
  j["ok"] = o.ok;
  j["active"] = o.active;
  j["message"] = o.message;
  return j;
}

ActionOutput read_action_output(std::string_view stdout_text) {
  ActionOutput out;
  std::string text;
  bool first = true;
  for (std::string_view line : text::split_lines(stdout_text)) {
    if (line.starts_with("@@STATE")) {
      std::vector<std::string_view> parts;
      std::size_t i = 0;
      while (true) {
        auto end = line.find(' ', i);
        parts.push_back(line.substr(i, end == std::string_view::npos ? end : end - i));
        if (end == std::string_view::npos) break;
        i = end + 1;
      }
      // In "@@STATE active enabled" the state is "active". When is-active prints nothing, the line
      // has two spaces in a row, and the empty field between them keeps "enabled" from being taken
      // as the state.
      out.state = parts.size() >= 2 ? std::string(parts[1]) : std::string();
      continue;
    }
    if (!first) text += '\n';
    text.append(line);
    first = false;
  }
  out.text = std::string(trim_blanks(text));
  return out;
}

}  // namespace quarn::processes
