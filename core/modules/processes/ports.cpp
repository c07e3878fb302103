/*
 * Lists the listening TCP and UDP sockets of a Linux host with the processes that hold them and
 * their systemd units. The listing script prints sections headed by "@@" lines, and
 * parse_ports_listing reads them back, so the markers in both must match. Socket rows go through
 * parse_ss_line, which passes the process column to parse_owners; cgroup rows go through
 * unit_from_cgroup. Units are attached after the last row is read, because the cgroup section
 * follows the sockets.
 */
#include "core/modules/processes/ports.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/modules/processes/fields.hpp"
#include "core/text/lines.hpp"

namespace quarn::processes {

namespace {

// A missing ss gives a marker and exit 0, while an ss that fails sends its text to stderr and
// exits 1. A cgroup file can hold several lines; tr turns their line feeds into blanks so that a
// pid and its entries stay on one row. The closing true keeps a process that ended in the meantime
// from failing the run.
constexpr std::string_view kPortsScript =
    R"~(command -v ss >/dev/null 2>&1 || { echo @@NOSS; exit 0; }
out=$(ss -H -ltnup 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
echo @@SS
printf '%s\n' "$out"
echo @@CG
for p in $(printf '%s\n' "$out" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); do
  printf '%s %s\n' "$p" "$(tr '\n' ' ' < "/proc/$p/cgroup" 2>/dev/null)"
done
true
)~";

constexpr std::string_view kInstallSsScript =
    R"~(if command -v apt-get >/dev/null 2>&1; then DEBIAN_FRONTEND=noninteractive apt-get install -y iproute2
elif command -v dnf >/dev/null 2>&1; then dnf install -y iproute
elif command -v yum >/dev/null 2>&1; then yum install -y iproute
elif command -v apk >/dev/null 2>&1; then apk add iproute2
else echo 'No supported package manager found.' >&2; exit 1; fi
)~";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range check
  // can wait until after the loop: 4294967296 passes here and is refused there.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void add_owner(std::vector<PortOwner>& owners, PortOwner owner) {
  if (std::ranges::find(owners, owner) == owners.end()) owners.push_back(std::move(owner));
}

// Reads users:(("nginx",pid=812,fd=6),("nginx",pid=813,fd=6)) into {nginx, 812} and {nginx, 813}.
// The first owner opens with two parentheses and a quote, later ones with a comma, a parenthesis
// and a quote. Both openings are three characters long, so the name starts at start + 3.
std::vector<PortOwner> parse_owners(std::string_view column) {
  std::vector<PortOwner> owners;
  std::size_t at = 0;
  while (at < column.size()) {
    auto start = column.find("((\"", at);
    if (start == std::string_view::npos) start = column.find(",(\"", at);
    if (start == std::string_view::npos) break;
    std::size_t i = start + 3;
    std::string name;
    bool closed = false;
    while (i < column.size()) {
      // An escaped quote belongs to the name and must not end it; other escapes keep their
      // backslash.
      if (column[i] == '\\' && i + 1 < column.size()) {
        if (column[i + 1] == '"')
          name += '"';
        else
          name.append(column.substr(i, 2));
        i += 2;
        continue;
      }
      if (column[i] == '"') {
        closed = true;
        break;
      }
      name += column[i++];
    }
    if (!closed) break;
    std::size_t after = i + 1;
    std::int64_t pid = 0;
    if (column.substr(after).starts_with(",pid=")) {
      std::size_t d = after + 5;
      std::size_t e = d;
      while (e < column.size() && column[e] >= '0' && column[e] <= '9') ++e;
      pid = parse_i64(column.substr(d, e - d)).value_or(0);
    }
    add_owner(owners, PortOwner{std::move(name), pid});
    at = after;
  }
  return owners;
}

}  // namespace

json::Document to_json(const ListeningPort& p) {
  json::Document j = json::Document::object();
  j["id"] = p.id;
  j["proto"] = p.proto;
  j["ipv6"] = p.ipv6;
  j["address"] = p.address;
  j["interface"] = p.interface;
  j["port"] = p.port;
  json::Document owners = json::Document::array();
  for (const auto& o : p.owners) {
    json::Document owner = json::Document::object();
    owner["name"] = o.name;
    owner["pid"] = o.pid;
    owners.push_back(std::move(owner));
  }
  j["owners"] = std::move(owners);
  j["unit"] = p.unit;
  j["exposure"] = p.exposure;
  return j;
}

json::Document to_json(const PortsReply& reply) {
  json::Document j = json::Document::object();
  if (reply.no_ss) {
    j["kind"] = "noSs";
    return j;
  }
  j["kind"] = "ports";
  json::Document ports = json::Document::array();
  for (const auto& p : reply.ports) ports.push_back(to_json(p));
  j["ports"] = std::move(ports);
  j["limited"] = reply.limited;
  return j;
}

std::optional<ListeningPort> parse_ss_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view column;
  // With six leading fields the rest of the row is the process column. A row with just five still
  // has the local address at index 4, and its owners stay empty.
  if (auto six = split_leading_fields(line, 6)) {
    fields = six->fields;
    column = six->rest;
  } else if (auto five = split_leading_fields(line, 5)) {
    fields = five->fields;
  } else {
    return std::nullopt;
  }
  const std::string first = lower(fields[0]);
  if (first.size() < 3 || !(first.starts_with("tcp") || first.starts_with("udp")))
    return std::nullopt;
  ListeningPort port;
  port.proto = first.substr(0, 3);
  const std::string_view local = fields[4];
  // The last colon parts address and port, because an IPv6 address has colons of its own:
  // [::1]:631 gives port 631 and, once the brackets are off, address ::1.
  const auto colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = parse_u32(local.substr(colon + 1));
  if (!number) return std::nullopt;
  port.port = *number;
  std::string_view host = local.substr(0, colon);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const auto zone = host.find('%');
  port.address = std::string(host.substr(0, zone));
  if (zone != std::string_view::npos) port.interface = std::string(host.substr(zone + 1));
  port.owners = parse_owners(column);
  port.ipv6 = port.address.find(':') != std::string::npos || first.back() == '6';
  if (port.address == "0.0.0.0" || port.address == "::" || port.address == "*")
    port.exposure = "everywhere";
  else if (port.address == "::1" || (port.address.size() >= 4 && port.address.starts_with("127.")))
    port.exposure = "localhost";
  else
    port.exposure = "specific";
  // Built from the untouched local column, interface included, so the same port on two interfaces
  // gets two ids. parse_ports_listing merges rows on this id.
  port.id = port.proto + "|" + std::string(local);
  return port;
}

std::string unit_from_cgroup(std::string_view text) {
  std::string fallback;
  bool have_fallback = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(i, end - i);
    i = end + 1;
    // An entry reads hierarchy:controllers:path, where the controllers may be empty:
    // 0::/system.slice/nginx.service has its colons at 1 and 2, leaving the parts system.slice and
    // nginx.service.
    auto c1 = entry.find(':');
    if (c1 == std::string_view::npos) continue;
    auto c2 = entry.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    std::string_view path = entry.substr(c2 + 1);
    std::vector<std::string_view> parts;
    std::size_t j = 0;
    while (j <= path.size()) {
      auto slash = path.find('/', j);
      if (slash == std::string_view::npos) slash = path.size();
      if (slash > j) parts.push_back(path.substr(j, slash - j));
      j = slash + 1;
    }
    if (parts.empty()) continue;
    // A service returns at once, while the first scope is just remembered, because a later entry
    // may still name a service.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (it->ends_with(".service")) return std::string(*it);
    if (!have_fallback) {
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->ends_with(".scope") && *it != "init.scope") {
          fallback = std::string(*it);
          have_fallback = true;
          break;
        }
      }
    }
  }
  return fallback;
}

std::string_view ports_listing_script() {
  return kPortsScript;
}

std::string_view install_ss_script() {
  return kInstallSsScript;
}

std::optional<PortsReply> parse_ports_listing(std::string_view output, bool limited) {
  PortsReply reply;
  if (output.find("@@NOSS") != std::string_view::npos) {
    reply.no_ss = true;
    return reply;
  }
  if (output.find("@@SS") == std::string_view::npos) return std::nullopt;
  // Holds indexes into reply.ports, not pointers, since the vector may move its elements as it
  // grows. The sort below makes the indexes stale, so it has to come after the merging.
  std::unordered_map<std::string, std::size_t> by_id;
  std::unordered_map<std::int64_t, std::string> units;
  std::string section;
  for (std::string_view line : text::split_lines(output)) {
    if (line.empty()) continue;
    if (line.size() >= 2 && line.starts_with("@@")) {
      section = std::string(line);
      continue;
    }
    if (section == "@@SS") {
      auto port = parse_ss_line(line);
      if (!port) continue;
      auto found = by_id.find(port->id);
      if (found == by_id.end()) {
        // The id and index are recorded before the push: the move may empty the id, and the size
        // is still the new element's index.
        by_id.emplace(port->id, reply.ports.size());
        reply.ports.push_back(std::move(*port));
      } else {
        // Several sockets can share a protocol and local address, for instance with SO_REUSEPORT;
        // they become one port with their owners joined.
        for (auto& owner : port->owners) add_owner(reply.ports[found->second].owners, owner);
      }
    } else if (section == "@@CG") {
      auto space = line.find(' ');
      if (space == std::string_view::npos) continue;
      auto pid = parse_i64(line.substr(0, space));
      if (!pid) continue;
      units[*pid] = unit_from_cgroup(line.substr(space + 1));
    }
  }
  for (auto& port : reply.ports) {
    if (port.owners.empty()) continue;
    // With socket activation, systemd holds the socket as pid 1 beside the service, so another
    // owner is preferred for the unit. Pid 1 is used when no other owner is listed.
    auto chosen = std::ranges::find_if(port.owners, [](const PortOwner& o) { return o.pid != 1; });
    if (chosen == port.owners.end()) chosen = port.owners.begin();
    if (auto unit = units.find(chosen->pid); unit != units.end()) port.unit = unit->second;
  }
  std::ranges::stable_sort(reply.ports, [](const ListeningPort& a, const ListeningPort& b) {
    return a.port != b.port ? a.port < b.port : a.id < b.id;
  });
  reply.limited = limited;
  return reply;
}

}  // namespace quarn::processes
