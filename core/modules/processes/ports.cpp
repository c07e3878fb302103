/*
 * Lists a server's listening sockets with the processes and systemd units behind them. One shell
 * script prints records from ss, the kernel's socket tables, the processes' open files and their
 * names and cgroups. read_listening_sockets joins these: address and port lead to an inode, the
 * inode to process ids, and an id to a name and unit. parse_ports_listing handles the case without
 * ss, sorts the result and adds the limited mark, and to_json forms the reply. The script's record
 * layouts and the field patterns given to read_text_records must change together.
 */
#include "core/modules/processes/ports.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/modules/processes/fields.hpp"
#include <arpa/inet.h>

#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/record_text.hpp"

namespace quarn::processes {

namespace {

// The sockets come from ss without its process column: ss prints a process's short name as it is,
// and a name can hold a line break or look like another socket. Their owners come from the
// kernel's own tables instead: each listening socket's inode (/proc/net), the socket inodes each
// process holds open (stat of its fds, numbers only), and each owner's short name and cgroup file
// in base64. A process whose fds this login may not read has no owners shown.
constexpr std::string_view kSocketRecords =
    R"~(qp_file() { { base64 < "$1"; } 2>/dev/null | tr -d '\n'; }
qp_ino=$(for f in tcp tcp6 udp udp6; do [ -r /proc/net/$f ] && awk -v f=$f 'NR > 1 && ((f ~ /^tcp/ && $4 == "0A") || (f ~ /^udp/ && $4 == "07")) { print "NET|" f "|" $2 "|" $10 }' /proc/net/$f; done)
printf '%s\n' "$qp_ino"
qp_want=" $(printf '%s\n' "$qp_ino" | cut -d'|' -f4 | tr '\n' ' ') "
qp_fds=$(for d in {}; do stat -L -c "${d#/proc/} %i %F" "$d"/fd/* 2>/dev/null; done | awk -v w="$qp_want" '$3 == "socket" && index(w, " " $2 " ") { print "FD|" $1 "|" $2 }')
printf '%s\n' "$qp_fds"
for qp_p in $(printf '%s\n' "$qp_fds" | cut -d'|' -f2 | sort -u); do
  qr_rec PROC "$qp_p" "$(qp_file /proc/$qp_p/comm)" "$(qp_file /proc/$qp_p/cgroup)"
done
)~";

// The exit after NOSS ends the whole script, including the parts appended after this one. SS is
// printed once ss has succeeded, so a server without listening sockets still differs from a failed
// run. The ss lines travel in base64 and cannot be mistaken for records.
constexpr std::string_view kPortsScript =
    R"~(command -v ss >/dev/null 2>&1 || { qr_rec NOSS; exit 0; }
out=$(ss -H -ltnu 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
qr_rec SS
printf '%s\n' "$out" | while IFS= read -r l; do qr_rec SOCK "$(qr_b64 "$l")"; done
)~";

// The first package manager found is used. The package is called iproute2 for apt-get and apk but
// iproute for dnf and yum, and the noninteractive setting keeps apt-get from waiting for an
// answer.
constexpr std::string_view kInstallSsScript =
    R"~(if command -v apt-get >/dev/null 2>&1; then DEBIAN_FRONTEND=noninteractive apt-get install -y iproute2
elif command -v dnf >/dev/null 2>&1; then dnf install -y iproute
elif command -v yum >/dev/null 2>&1; then yum install -y iproute
elif command -v apk >/dev/null 2>&1; then apk add iproute2
else echo 'No supported package manager found.' >&2; exit 1; fi
)~";

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Ten digits hold the largest 32-bit value and cannot overflow the 64-bit sum. 4294967295 is
  // accepted and 4294967296 is refused after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A process can hold the same socket through several descriptors, so equal owners are added once,
// in the order they were first seen.
void add_owner(std::vector<PortOwner>& owners, PortOwner owner) {
  if (std::ranges::find(owners, owner) == owners.end()) owners.push_back(std::move(owner));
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
    // This form carries the kind alone, so a reader must test kind before it looks for ports or
    // limited.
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
  // Just the first and fifth fields are used, so a line of five fields is enough.
  if (auto six = split_leading_fields(line, 6)) {
    fields = six->fields;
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
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::]:22"
  // gives the host "[::]" and port 22.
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
  port.ipv6 = port.address.find(':') != std::string::npos || first.back() == '6';
  if (port.address == "0.0.0.0" || port.address == "::" || port.address == "*")
    port.exposure = "everywhere";
  else if (port.address == "::1" || (port.address.size() >= 4 && port.address.starts_with("127.")))
    port.exposure = "localhost";
  else
    port.exposure = "specific";
  // The id keeps the whole local text with its zone, so the same address and port on two
  // interfaces stay two entries.
  port.id = port.proto + "|" + std::string(local);
  return port;
}

// Expects cgroup entries of the form "id:controllers:path". A service in any entry wins over a
// scope, even one found earlier; the scope kept as fallback comes from the first entry that has
// one. Empty when neither is found.
std::string unit_from_cgroup(std::string_view text) {
  std::string fallback;
  bool have_fallback = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(i, end - i);
    i = end + 1;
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
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (it->ends_with(".service")) return std::string(*it);
    if (!have_fallback) {
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // init.scope is where systemd itself runs, so it says nothing useful about a socket's
        // owner.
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

namespace {

// Takes hex digits in either case and refuses anything else. An empty text would read as 0, so
// callers check the lengths first.
std::optional<unsigned> hex_byte(std::string_view two) {
  unsigned v = 0;
  for (char c : two) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else return std::nullopt;
  }
  return v;
}

// The kernel prints each 32-bit word of an address in the server's own byte order: both readings
// of "0100007F:0016" as address texts (127.0.0.1 on a little-endian server, 1.0.0.127 on a
// big-endian one), with the port.
std::optional<std::pair<std::vector<std::string>, std::uint32_t>> kernel_address(
    std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.size() - colon - 1 != 4) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  // 8 digits are an IPv4 address, 32 an IPv6 one.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto b = hex_byte(hex.substr(i, 2));
    if (!b) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(*b));
  }
  // The port is printed as a plain number, high byte first on any server, so it is not swapped:
  // "0016" is 0 * 256 + 22 = 22.
  auto high = hex_byte(text.substr(colon + 1, 2));
  auto low = hex_byte(text.substr(colon + 3, 2));
  if (!high || !low) return std::nullopt;
  std::vector<std::string> readings;
  for (bool swap : {true, false}) {
    std::vector<unsigned char> order = bytes;
    // The swap is made inside each group of four bytes. Reversing a whole IPv6 address would also
    // change the order of its words.
    if (swap)
      for (std::size_t w = 0; w < order.size(); w += 4) std::reverse(order.begin() + w, order.begin() + w + 4);
    char out[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(order.size() == 4 ? AF_INET : AF_INET6, order.data(), out, sizeof out))
      return std::nullopt;
    // Both readings can be equal, as for 00000000. Keeping one avoids entering the same inode
    // twice under one key.
    if (std::ranges::find(readings, std::string(out)) == readings.end()) readings.emplace_back(out);
  }
  return std::pair{std::move(readings), (*high << 8) | *low};
}

std::string socket_key(std::string_view proto, std::string_view address, std::uint32_t port) {
  return text::fill("{}|{}|{}", proto, address, port);
}

}  // namespace

// proc_dirs becomes the word list of a shell loop and is not quoted, so that a pattern such as
// "/proc/[0-9]*" expands. Pass fixed shell text here, not a value from outside.
std::string socket_records_script(std::string_view proc_dirs) {
  return text::fill(kSocketRecords, proc_dirs);
}

std::optional<std::vector<ListeningPort>> read_listening_sockets(std::string_view output) {
  auto socks = text::read_text_records(output, "SOCK", "b");
  auto tables = text::read_text_records(output, "NET", "ppp");
  auto fds = text::read_text_records(output, "FD", "pp");
  auto procs = text::read_text_records(output, "PROC", "pbb");
  // One refused record type drops the whole answer, since a partial join would show ports with
  // missing owners as if that were the full result.
  if (socks.refused || tables.refused || fds.refused || procs.refused) return std::nullopt;

  std::unordered_map<std::string, std::vector<std::string>> pids_by_inode;
  // An inode can belong to several processes, for example after a fork, so a list is kept.
  for (const auto& fd : fds.rows) pids_by_inode[fd[1]].push_back(fd[0]);
  std::unordered_map<std::string, std::vector<std::string>> inodes_by_key;
  for (const auto& row : tables.rows) {
    auto address = kernel_address(row[1]);
    if (!address) continue;
    for (const auto& reading : address->first)
      inodes_by_key[socket_key(row[0].substr(0, 3), reading, address->second)].push_back(row[2]);
  }
  struct Owner {
    std::string name;
    std::string unit;
  };
  std::unordered_map<std::string, Owner> by_pid;
  for (auto& row : procs.rows) {
    std::string name = std::move(row[1]);
    // The kernel ends the short name with one line break. Just that one is removed, because the
    // name can contain others.
    if (name.ends_with('\n')) name.pop_back();
    by_pid[row[0]] = Owner{std::move(name), unit_from_cgroup(row[2])};
  }

  std::unordered_map<std::string, std::size_t> by_id;
  std::unordered_map<std::int64_t, std::string> units;
  std::vector<ListeningPort> ports;
  for (const auto& sock : socks.rows) {
    auto port = parse_ss_line(sock[0]);
    if (!port) continue;
    std::vector<std::string> addresses{port->address};
    // ss prints "*" for a socket that takes both IPv4 and IPv6, while the kernel tables hold a
    // numeric wildcard address, so both forms are looked up.
    if (port->address == "*") addresses = {"0.0.0.0", "::"};
    for (const auto& address : addresses) {
      auto inodes = inodes_by_key.find(socket_key(port->proto, address, port->port));
      if (inodes == inodes_by_key.end()) continue;
      for (const auto& inode : inodes->second) {
        auto pids = pids_by_inode.find(inode);
        // No process is known for an inode when its descriptors could not be read. The port is
        // still listed, without owners.
        if (pids == pids_by_inode.end()) continue;
        for (const auto& pid_text : pids->second) {
          auto pid = parse_i64(pid_text);
          auto owner = by_pid.find(pid_text);
          if (!pid || owner == by_pid.end()) continue;
          add_owner(port->owners, PortOwner{owner->second.name, *pid});
          units[*pid] = owner->second.unit;
        }
      }
    }
    auto found = by_id.find(port->id);
    if (found == by_id.end()) {
      // The index is stored rather than a pointer, because the vector may move its elements as it
      // grows. The id must be copied before the next line moves the port away.
      by_id.emplace(port->id, ports.size());
      ports.push_back(std::move(*port));
    } else {
      // Several sockets can share one address and port, and ss prints a line for each. They become
      // one entry with the owners of all.
      for (auto& owner : port->owners) add_owner(ports[found->second].owners, owner);
    }
  }
  for (auto& port : ports) {
    if (port.owners.empty()) continue;
    // With socket activation, process 1 holds the socket as well as the service that serves it, so
    // another owner is preferred for the unit. If process 1 is the sole owner its unit is used,
    // which is empty for "/init.scope".
    auto chosen = std::ranges::find_if(port.owners, [](const PortOwner& o) { return o.pid != 1; });
    if (chosen == port.owners.end()) chosen = port.owners.begin();
    if (auto unit = units.find(chosen->pid); unit != units.end()) port.unit = unit->second;
  }
  return ports;
}

// The ss part comes before the walk through /proc, so a server without ss stops early and skips
// that slower work.
std::string ports_listing_script() {
  return std::string(text::kRecordShell) + std::string(kPortsScript) +
         socket_records_script("/proc/[0-9]*");
}

std::string_view install_ss_script() {
  return kInstallSsScript;
}

std::optional<PortsReply> parse_ports_listing(std::string_view output, bool limited) {
  PortsReply reply;
  if (!text::read_text_records(output, "NOSS", "").rows.empty()) {
    reply.no_ss = true;
    return reply;
  }
  // Without the SS record the listing itself failed, and nothing is returned instead of an empty
  // list that would look like a server with no open ports.
  if (text::read_text_records(output, "SS", "").rows.empty()) return std::nullopt;
  auto ports = read_listening_sockets(output);
  if (!ports) return std::nullopt;
  reply.ports = std::move(*ports);
  std::ranges::stable_sort(reply.ports, [](const ListeningPort& a, const ListeningPort& b) {
    // Equal ports are ordered by id, which begins with the protocol: port 53 lists "tcp|..."
    // before "udp|...".
    return a.port != b.port ? a.port < b.port : a.id < b.id;
  });
  reply.limited = limited;
  return reply;
}

}  // namespace quarn::processes
