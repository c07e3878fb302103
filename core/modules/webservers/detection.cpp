#include "core/modules/webservers/detection.hpp"

#include <algorithm>
#include <charconv>

#include "core/modules/cron/system_listing.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/text/record.hpp"
#include "core/text/utf8.hpp"

namespace quarn::webservers {

namespace {

// Cuts at runs of blanks, so several spaces in a row give no empty word and a blank text gives no
// words. The pieces are views into the argument and last only as long as its characters do.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = text.find_first_not_of(ascii_blanks, i);
    if (i == std::string_view::npos) return out;
    const auto end = text.find_first_of(ascii_blanks, i);
    out.push_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) return out;
    i = end;
  }
}

// An empty text is refused, which keeps a missing number or a lone sign from being read as 0 by
// the two parsers below.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int32_t> signed_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // The bound is one past INT32_MAX because the sign is not applied yet: 2147483648 must get
    // through here so that -2147483648 is accepted, while without the minus it is refused by the
    // range check below. Leaving inside the loop also keeps a long run of digits from overflowing
    // the 64-bit value.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value cannot pass 655359 and wrap; 65536 is refused at its
    // last digit. Port 0 is accepted.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Whole names only, in lower case. A process that matches none of them still keeps its port in the
// list, just without an engine.
std::optional<WebEngine> engine_of_process(std::string_view name) {
  if (name == "nginx") return WebEngine::nginx;
  if (name == "apache2" || name == "httpd") return WebEngine::apache;
  if (name == "caddy") return WebEngine::caddy;
  if (name == "lshttpd" || name == "litespeed" || name == "openlitespeed") return WebEngine::ols;
  return std::nullopt;
}

PackageFamily family_from_text(std::string_view text) {
  if (text == "apt-get") return PackageFamily::apt_get;
  if (text == "dnf") return PackageFamily::dnf;
  if (text == "yum") return PackageFamily::yum;
  if (text == "apk") return PackageFamily::apk;
  return PackageFamily::none;
}

// Needs at least four fields, which parse_web_detection checks before the call. A line for an
// unknown engine is dropped.
void read_engine_line(WebDetection& detection, const std::vector<std::string_view>& fields) {
  const auto engine = engine_from_text(fields[1]);
  if (!engine) return;
  // The first line for an engine creates its entry with the default values, whatever the key, and
  // later lines fill the same entry in any order. Having an entry therefore does not mean that the
  // engine is installed.
  auto [entry, created] = detection.engines.try_emplace(*engine, engine_status_new(*engine));
  EngineStatus& status = entry->second;
  const std::string_view key = fields[2];
  const std::string value(trim_blanks(fields[3]));
  // The key alone marks the engine as installed; its value is not looked at. Further down, an
  // empty active or enabled value gives the default word, and a test value that is not a number
  // leaves test_exit empty, which keep_earlier_results treats as no test made.
  if (key == "installed") status.installed = true;
  else if (key == "svc") status.service = value;
  else if (key == "ver") status.version = value;
  else if (key == "pkg") status.package = value;
  else if (key == "inst") status.installed_version = value;
  else if (key == "cand") status.candidate_version = value;
  else if (key == "newer") status.update_available = value == "1";
  else if (key == "active") status.active = value.empty() ? "inactive" : value;
  else if (key == "enabled") status.enabled = value.empty() ? "disabled" : value;
  else if (key == "test") status.test_exit = signed_number(value);
  else if (key == "testout") status.test_output = render_test_output(decode_test_output(value));
}

// One listening socket before merging; process and pid stay empty when the line does not name
// them.
struct PortLine {
  std::uint16_t port;
  std::string address;
  std::string process;
  std::string pid;
};

// The first process of an ss socket line's users:(("name",pid=N,fd=M),...). ss reads the name from
// /proc/N/stat up to its first ')', so the name holds no ')' but may hold quotes, commas and line
// breaks: the entry ends at the first ')', and the pid is its last ",pid=".
void read_first_user(std::string_view socket, PortLine& line) {
  constexpr std::string_view open = "users:((\"";
  const auto start = socket.find(open);
  if (start == std::string_view::npos) return;
  std::string_view entry = socket.substr(start + open.size());
  entry = entry.substr(0, entry.find(')'));
  const auto pid_at = entry.rfind("\",pid=");
  if (pid_at == std::string_view::npos) return;
  std::string_view pid = entry.substr(pid_at + 6);
  pid = pid.substr(0, pid.find(','));
  if (!all_digits(pid)) return;
  line.process = text::lossy_utf8_text(entry.substr(0, pid_at));
  line.pid = std::string(pid);
}

std::optional<PortLine> read_port_line(std::string_view socket) {
  const auto fields = words(socket.substr(0, socket.find("users:((")));
  if (fields.size() < 5) return std::nullopt;
  const std::string_view local = fields[3];
  const auto colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = port_number(local.substr(colon + 1));
  if (!port) return std::nullopt;
  PortLine line{*port, std::string(local.substr(0, colon)), {}, {}};
  read_first_user(socket, line);
  return line;
}

// The socket lines of `ss -ltnpH`. A line whose users list is open goes on over the line breaks
// of a process name until the list's "))": no name holds a ')'.
std::vector<std::string_view> ss_socket_lines(std::string_view output) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const auto users = output.substr(at, end - at).find("users:((");
    if (users != std::string_view::npos) {
      const auto close = output.find("))", at + users);
      if (close != std::string_view::npos) {
        end = output.find('\n', close);
        if (end == std::string_view::npos) end = output.size();
      }
    }
    std::string_view line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::vector<ListeningPort> merged_ports(const std::vector<PortLine>& lines) {
  std::vector<ListeningPort> ports;
  for (const auto& line : lines) {
    auto same = std::find_if(ports.begin(), ports.end(), [&](const ListeningPort& p) {
      return p.port == line.port && p.process == line.process;
    });
    if (same != ports.end()) {
      if (std::find(same->addresses.begin(), same->addresses.end(), line.address) == same->addresses.end())
        same->addresses.push_back(line.address);
      continue;
    }
    ports.push_back({line.port, {line.address}, line.process, line.pid, engine_of_process(line.process)});
  }
  // A stable sort keeps entries with the same port in the order in which they were first seen.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const ListeningPort& a, const ListeningPort& b) { return a.port < b.port; });
  return ports;
}

}  // namespace

std::string_view engine_text(WebEngine engine) {
  switch (engine) {
    case WebEngine::nginx: return "nginx";
    case WebEngine::apache: return "apache";
    case WebEngine::caddy: return "caddy";
    case WebEngine::ols: return "ols";
  }
  return "nginx";
}

// Compares with engine_text instead of holding its own list of words, so the two directions cannot
// drift apart.
std::optional<WebEngine> engine_from_text(std::string_view text) {
  for (auto engine : all_engines)
    if (engine_text(engine) == text) return engine;
  return std::nullopt;
}

std::string_view engine_title(WebEngine engine) {
  switch (engine) {
    case WebEngine::nginx: return "Nginx";
    case WebEngine::apache: return "Apache";
    case WebEngine::caddy: return "Caddy";
    case WebEngine::ols: return "OpenLiteSpeed";
  }
  return "Nginx";
}

std::string_view family_text(PackageFamily family) {
  switch (family) {
    case PackageFamily::apt_get: return "apt-get";
    case PackageFamily::dnf: return "dnf";
    case PackageFamily::yum: return "yum";
    case PackageFamily::apk: return "apk";
    case PackageFamily::none: return "none";
  }
  return "none";
}

EngineStatus engine_status_new(WebEngine engine) {
  EngineStatus status;
  status.engine = engine;
  return status;
}

// Returns a copy and adds nothing to the map; an engine without an entry reads as not installed,
// inactive and disabled.
EngineStatus engine_status_or_default(const std::map<WebEngine, EngineStatus>& engines,
                                      WebEngine engine) {
  const auto found = engines.find(engine);
  return found == engines.end() ? engine_status_new(engine) : found->second;
}

EngineService engine_service(const WebDetection& detection, WebEngine engine) {
  EngineService out{{}, engine, detection.family};
  if (const auto found = detection.engines.find(engine);
      found != detection.engines.end() && !found->second.service.empty()) {
    out.service = found->second.service;
    return out;
  }
  switch (engine) {
    case WebEngine::nginx: out.service = "nginx"; break;
    case WebEngine::apache:
      // Only dnf and yum systems get httpd here; apk and an unknown family fall to apache2.
      out.service = detection.family == PackageFamily::dnf || detection.family == PackageFamily::yum
                        ? "httpd"
                        : "apache2";
      break;
    case WebEngine::caddy: out.service = "caddy"; break;
    case WebEngine::ols: out.service = "lshttpd"; break;
  }
  return out;
}

std::optional<WebDetection> parse_web_detection(std::string_view output) {
  WebDetection detection;
  bool done = false;
  std::vector<PortLine> port_lines;
  for (std::string_view line : split_at(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fields = split_at(line, '|');
    if (fields[0].size() != 1) continue;
    const char kind = fields[0][0];
    if (kind == 'G' && fields.size() >= 3) {
      const std::string_view key = fields[1];
      const std::string_view value = fields[2];
      if (key == "fam") detection.family = family_from_text(value);
      else if (key == "uid") detection.is_root = value == "0";
      else if (key == "php") {
        if (std::find(detection.php_sockets.begin(), detection.php_sockets.end(), value) ==
            detection.php_sockets.end())
          detection.php_sockets.emplace_back(value);
      } else if (key == "ipv6") detection.has_ipv6 = true;
      else if (key == "noss") detection.has_ss = false;
      else if (key == "done") done = true;
      else if (key == "webuser") detection.web_user = std::string(value);
      else if (key == "sa") {
        if (auto engine = engine_from_text(value)) detection.sites_available.insert(*engine);
      }
    } else if (kind == 'E' && fields.size() >= 4) {
      read_engine_line(detection, fields);
    } else if (kind == 'P') {
      const auto record = text::read_record(line, "P", "b");
      if (!record) continue;
      for (std::string_view socket : ss_socket_lines(record->front()))
        if (auto port = read_port_line(socket)) port_lines.push_back(std::move(*port));
    }
  }
  if (!done) return std::nullopt;
  detection.ports = merged_ports(port_lines);
  return detection;
}

std::string decode_test_output(std::string_view base64) { return cron::listing_base64_text(base64); }

// Turns {"level":"error","msg":"bad directive","file":"Caddyfile"} into "error: bad directive
// (file: Caddyfile)". A line that is not a JSON object with a text msg comes back unchanged, and a
// missing level reads as info.
std::string render_test_line(std::string_view line) {
  if (line.empty() || line[0] != '{') return std::string(line);
  // With exceptions turned off, a line that merely starts with a brace gives a discarded value
  // instead of throwing.
  const auto value = json::Value::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::string(line);
  const auto msg = value.find("msg");
  if (msg == value.end() || !msg->is_string()) return std::string(line);
  const auto level = value.find("level");
  std::string out = (level != value.end() && level->is_string()) ? level->get<std::string>() : "info";
  out += ": " + msg->get<std::string>();
  for (const char* key : {"error", "file", "server_name"}) {
    const auto member = value.find(key);
    if (member != value.end() && member->is_string())
      out += std::string(" (") + key + ": " + member->get<std::string>() + ")";
  }
  return out;
}

std::string render_test_output(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view piece : split_at(text, '\n')) {
    if (!first) out += '\n';
    first = false;
    out += render_test_line(piece);
  }
  return out;
}

void keep_earlier_results(WebDetection& fresh, const WebDetection& previous, bool deep) {
  for (auto& [engine, status] : fresh.engines) {
    const auto earlier = previous.engines.find(engine);
    // Only engines that this run found installed inherit anything, so one that has been removed
    // does not get its old results back.
    if (earlier == previous.engines.end() || !status.installed) continue;
    if (!deep) {
      status.candidate_version = earlier->second.candidate_version;
      // After an upgrade the installed version differs, so the old flag is dropped even though the
      // candidate is carried over.
      status.update_available = earlier->second.update_available &&
                                earlier->second.installed_version == status.installed_version;
    }
    // Exit status and output move together, so a status is not shown beside the text of another
    // run.
    if (!status.test_exit) {
      status.test_exit = earlier->second.test_exit;
      status.test_output = earlier->second.test_output;
    }
  }
}

json::Document engine_status_to_json(const EngineStatus& s) {
  json::Document out = json::Document::object();
  out["engine"] = engine_text(s.engine);
  out["installed"] = s.installed;
  out["version"] = s.version;
  out["service"] = s.service;
  out["active"] = s.active;
  out["enabled"] = s.enabled;
  out["package"] = s.package;
  out["installedVersion"] = s.installed_version;
  out["candidateVersion"] = s.candidate_version;
  out["updateAvailable"] = s.update_available;
  // Null means that no test result is known, which must stay distinct from 0, a passed test.
  out["testExit"] = s.test_exit ? json::Document(*s.test_exit) : json::Document(nullptr);
  out["testOutput"] = s.test_output;
  return out;
}

json::Document web_detection_to_json(const WebDetection& d) {
  json::Document out = json::Document::object();
  out["family"] = family_text(d.family);
  out["isRoot"] = d.is_root;
  out["hasIpv6"] = d.has_ipv6;
  out["hasSs"] = d.has_ss;
  out["webUser"] = d.web_user;
  out["phpSockets"] = d.php_sockets;
  json::Document sites = json::Document::array();
  for (auto engine : d.sites_available) sites.push_back(engine_text(engine));
  out["sitesAvailable"] = std::move(sites);
  json::Document engines = json::Document::object();
  // Holds just the engines that have an entry, so a reader must expect some keys to be absent.
  for (const auto& [engine, status] : d.engines) engines[std::string(engine_text(engine))] = engine_status_to_json(status);
  out["engines"] = std::move(engines);
  json::Document ports = json::Document::array();
  for (const auto& p : d.ports) {
    json::Document port = json::Document::object();
    port["port"] = p.port;
    port["addresses"] = p.addresses;
    port["process"] = p.process;
    port["pid"] = p.pid;
    port["engine"] = p.engine ? json::Document(engine_text(*p.engine)) : json::Document(nullptr);
    ports.push_back(std::move(port));
  }
  out["ports"] = std::move(ports);
  return out;
}

}  // namespace quarn::webservers
