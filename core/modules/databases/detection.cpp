#include "core/modules/databases/detection.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "core/modules/databases/text_lines.hpp"
#include "core/text/fill.hpp"
#include "core/text/host_user.hpp"

namespace quarn::databases {

namespace {

// Strips spaces and tabs only, so other whitespace stays. The result points into the caller's text
// and has to be copied before that text goes away; text made only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Names to look for in the process column of the listen lines. "mysqld" stands under both MySQL
// and MariaDB, so a socket of that process goes to whichever of the two is recorded as installed.
std::vector<std::string_view> process_names(DbServerEngine engine) {
  switch (engine) {
    case DbServerEngine::mysql: return {"mysqld"};
    case DbServerEngine::mariadb: return {"mariadbd", "mysqld"};
    case DbServerEngine::postgres: return {"postgres", "postmaster"};
    case DbServerEngine::mongo: return {"mongod"};
    case DbServerEngine::redis: return {"redis-server", "valkey-server"};
  }
  // Reached only with a value outside the enumerators; the empty list then matches no socket.
  return {};
}

// Stores one raw field. A repeated field replaces the earlier value, except "conf", which
// collects. A name without a member of its own lands in extras, so "redis.policy=noeviction"
// becomes extras["policy"]. "port" goes there too, because the port member is derived later and
// would be overwritten.
void set_engine_field(DbEngineRecord& r, std::string_view field, std::string value) {
  if (field == "installed") r.installed = value == "1";
  else if (field == "verline") r.version_line = std::move(value);
  else if (field == "bin") r.bin = std::move(value);
  else if (field == "unit") r.unit = std::move(value);
  else if (field == "bootunit") r.boot_unit = std::move(value);
  else if (field == "active") r.active = std::move(value);
  else if (field == "enabled") r.enabled = std::move(value);
  else if (field == "datadir") {
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // "/var/lib/mysql/" has become "/var/lib/mysql" by now, while a lone "/" keeps its slash
    // through the size check.
    r.data_dir = std::move(value);
  } else if (field == "conf") {
    // Paths keep the order of the output, and an empty value adds no entry.
    if (!value.empty()) r.config_files.push_back(std::move(value));
  } else if (field == "logfile") r.log_file = std::move(value);
  else if (field == "pkg") r.pkg = std::move(value);
  else if (field == "pkgver") r.pkg_version = std::move(value);
  else if (field == "candidate") r.candidate = std::move(value);
  else if (field == "client") r.client = std::move(value);
  else if (field == "dump") r.dump = std::move(value);
  else r.extras.insert_or_assign(std::string(field), std::move(value));
}

// Empty parts are kept: "10..6" gives "10", "" and "6". Even empty text gives one empty part, so
// the result is never an empty vector.
std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.emplace_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Searching from the right copes with the colons inside IPv6 addresses: "[::1]:5432" is read as
// 5432. Gives none when there is no colon or the rest does not parse as a port.
std::optional<std::uint16_t> port_after_last_colon(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return text::parse_port_text(address.substr(colon + 1));
}

}  // namespace

std::string package_upstream_version(std::string_view version) {
  if (auto colon = version.find(':'); colon != std::string_view::npos)
    version.remove_prefix(colon + 1);
  // Each pass shortens what the previous one left, so the result ends before the earliest of the
  // three characters: "7.0.5~rc1-1" becomes "7.0.5~rc1", then "7.0.5".
  for (char cut : {'-', '+', '~'})
    if (auto at = version.find(cut); at != std::string_view::npos) version = version.substr(0, at);
  return std::string(version);
}

// Gives a sentence to show the user, or none when neither the package manager nor the engine
// stands in the way. Apart from apk, the engine makes no difference.
std::optional<std::string> engine_install_blocker(DbServerEngine engine, const DbHostFacts& host) {
  if (host.package_manager == "apk") {
    if (engine == DbServerEngine::mongo)
      return std::string("MongoDB does not publish packages for Alpine Linux.");
    if (engine == DbServerEngine::mysql)
      return std::string("Alpine Linux does not package MySQL. MariaDB is the compatible alternative.");
    return std::nullopt;
  }
  // The script leaves this empty when it finds none of the package managers it looks for. An
  // unknown system name is replaced so that the sentence still reads well.
  if (host.package_manager.empty())
    return text::fill("No supported package manager (apt, dnf, yum or apk) was found on {}.",
                      host.os_name.empty() ? std::string("this system") : host.os_name);
  return std::nullopt;
}

// Only engine and port are filled in; the other derived fields, the install blocker among them,
// mean nothing until complete_engine_record has run.
DbEngineRecord empty_engine_record(DbServerEngine engine) {
  DbEngineRecord record;
  record.engine = engine;
  record.port = engine_default_port(engine);
  return record;
}

// Recomputes every derived field from the raw ones, so it can run again after a raw field changes.
// The listen list has to be filled and ordered beforehand.
void complete_engine_record(DbEngineRecord& r, const DbHostFacts& host) {
  static const RE2 version_pattern(R"((\d+\.\d+(?:\.\d+)?))");
  std::string version;
  // Takes the first number with two or three parts found anywhere in the line: "postgres
  // (PostgreSQL) 16.2" gives "16.2". Without a match the version is empty.
  r.version = RE2::PartialMatch(r.version_line, version_pattern, &version) ? version : "";

  // Three sources in rising priority: the engine's default, the first listening address with a
  // readable port, and the port among the extras. An extras port of 0 counts as absent, which lets
  // the listening addresses decide.
  r.port = engine_default_port(r.engine);
  auto extra_port = r.extras.find("port");
  std::optional<std::uint16_t> from_extras =
      extra_port != r.extras.end() ? text::parse_port_text(extra_port->second) : std::nullopt;
  if (from_extras && *from_extras != 0) {
    r.port = *from_extras;
  } else {
    // parse_db_detection has moved addresses on the expected port to the front, so a second socket
    // of the same process does not win over them.
    for (const auto& address : r.listen)
      if (auto port = port_after_last_colon(address)) {
        r.port = *port;
        break;
      }
  }

  r.listens_only_locally =
      !r.listen.empty() && std::ranges::all_of(r.listen, [](const std::string& a) {
        return a.starts_with("127.") || a.starts_with("[::1]");
      });
  // An exact match, so "activating" or "inactive" does not count as active. The prefix match for
  // enabled also accepts systemd's "enabled-runtime".
  r.is_active = r.active == "active";
  r.is_enabled = r.enabled.starts_with("enabled");

  // Cleared first so that a repeated call does not keep an update that no longer applies.
  r.update_version.reset();
  // apt-cache prints "(none)" where it has no version to give, so that word is treated like an
  // empty one. On apk the script reports no package versions, which leaves the update unset.
  if (r.installed && !r.candidate.empty() && !r.pkg_version.empty() && r.candidate != "(none)" &&
      r.pkg_version != "(none)" && r.candidate != r.pkg_version) {
    const std::string installed = package_upstream_version(r.pkg_version);
    const std::string candidate = package_upstream_version(r.candidate);
    const auto a = split_dots(installed);
    const auto b = split_dots(candidate);
    // The leading parts that must agree for a candidate to count as an update. PostgreSQL compares
    // one, so 16.2 to 16.4 qualifies; the others compare two, so 10.11.6 to 11.4.2 does not.
    const std::size_t need = r.engine == DbServerEngine::postgres ? 1 : 2;
    // Both versions need enough parts before the loop may index them; a short one such as "8" for
    // MySQL yields no update.
    bool same_series = a.size() >= need && b.size() >= need;
    for (std::size_t i = 0; same_series && i < need; ++i) same_series = a[i] == b[i];
    // When only the packaging differs, as in "8.0.36-1" and "8.0.36-2", the full candidate is
    // shown, because the shortened form would equal the installed version.
    if (same_series) r.update_version = installed == candidate ? r.candidate : candidate;
  }
  r.install_blocker = engine_install_blocker(r.engine, host);
}

// The end marker counts only as a line of its own: a value (a path, a version line) that holds its
// text does not make a reply cut short pass for whole.
std::optional<DbDetection> parse_db_detection(std::string_view output) {
  const auto lines = lines_of(output);
  if (std::ranges::find(lines, std::string_view("QUARN_DETECT_DONE")) == lines.end()) return std::nullopt;
  DbDetection d;
  std::vector<std::pair<std::string, std::string>> listens;
  for (std::string_view line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value(trim_blanks(line.substr(eq + 1)));
    if (key == "pm") d.host.package_manager = std::move(value);
    else if (key == "os_id") d.host.os_id = std::move(value);
    else if (key == "os_like") d.host.os_like = std::move(value);
    else if (key == "os_ver") d.host.os_version = std::move(value);
    else if (key == "os_codename") d.host.codename = std::move(value);
    else if (key == "os_name") d.host.os_name = std::move(value);
    else if (key == "arch") d.host.arch = std::move(value);
    else if (key == "init")
      d.host.init_system = value == "systemd" || value == "openrc" ? value : "none";
    else if (key == "mysql_leftover") d.mysql_leftover = std::move(value);
    else if (key == "mysql_leftover_kind") d.mysql_leftover_kind = engine_from_name(value);
    else if (key == "listen") {
      // The process's short name comes first and may hold a tab; the address holds none.
      const std::size_t tab = value.rfind('\t');
      if (tab != std::string::npos) listens.emplace_back(value.substr(0, tab), value.substr(tab + 1));
    } else {
      const std::size_t dot = key.find('.');
      if (dot == std::string_view::npos) continue;
      auto engine = engine_from_name(key.substr(0, dot));
      if (!engine) continue;
      auto [it, added] = d.engines.try_emplace(*engine, empty_engine_record(*engine));
      set_engine_field(it->second, key.substr(dot + 1), std::move(value));
    }
  }
  for (auto& [engine, record] : d.engines) {
    if (record.installed) {
      const auto names = process_names(engine);
      for (const auto& [process, address] : listens)
        if (std::ranges::find(names, process) != names.end() &&
            std::ranges::find(record.listen, address) == record.listen.end())
          record.listen.push_back(address);
      std::uint16_t expected = engine_default_port(engine);
      if (auto port = record.extras.find("port"); port != record.extras.end())
        if (auto read = text::parse_port_text(port->second)) expected = *read;
      const std::string suffix = ":" + std::to_string(expected);
      std::stable_partition(record.listen.begin(), record.listen.end(),
                            [&](const std::string& a) { return a.ends_with(suffix); });
    }
    complete_engine_record(record, d.host);
  }
  return d;
}

// Returns a copy, so changing the result does not alter the detection.
DbEngineRecord engine_record_in(const DbDetection& detection, DbServerEngine engine) {
  if (auto it = detection.engines.find(engine); it != detection.engines.end()) return it->second;
  DbEngineRecord record = empty_engine_record(engine);
  complete_engine_record(record, detection.host);
  return record;
}

json::Document missing_engine_blockers_to_json(const DbDetection& detection) {
  json::Document out = json::Document::object();
  for (auto engine : all_db_engines) {
    // An entry in the map is enough to be skipped here, whatever its installed flag says.
    if (detection.engines.contains(engine)) continue;
    if (auto blocker = engine_record_in(detection, engine).install_blocker)
      out[std::string(engine_text(engine))] = std::move(*blocker);
  }
  return out;
}

json::Document db_engine_record_to_json(const DbEngineRecord& r) {
  json::Document out = json::Document::object();
  out["engine"] = engine_text(r.engine);
  out["installed"] = r.installed;
  out["versionLine"] = r.version_line;
  out["bin"] = r.bin;
  out["unit"] = r.unit;
  out["bootUnit"] = r.boot_unit;
  out["active"] = r.active;
  out["enabled"] = r.enabled;
  out["listen"] = r.listen;
  out["dataDir"] = r.data_dir;
  out["configFiles"] = r.config_files;
  out["logFile"] = r.log_file;
  out["pkg"] = r.pkg;
  out["pkgVersion"] = r.pkg_version;
  out["candidate"] = r.candidate;
  out["client"] = r.client;
  out["dump"] = r.dump;
  // Extras get an object of their own, so a field name coming from the script cannot overwrite one
  // of the fixed keys.
  json::Document extras = json::Document::object();
  for (const auto& [key, value] : r.extras) extras[key] = value;
  out["extras"] = std::move(extras);
  out["version"] = r.version;
  out["port"] = r.port;
  out["listensOnlyLocally"] = r.listens_only_locally;
  out["isActive"] = r.is_active;
  out["isEnabled"] = r.is_enabled;
  // Both optional fields are written as null when unset, so readers find the keys in every record.
  out["updateVersion"] = r.update_version ? json::Document(*r.update_version) : json::Document(nullptr);
  out["installBlocker"] = r.install_blocker ? json::Document(*r.install_blocker) : json::Document(nullptr);
  return out;
}

json::Document db_detection_to_json(const DbDetection& d) {
  json::Document host = json::Document::object();
  host["packageManager"] = d.host.package_manager;
  host["osId"] = d.host.os_id;
  host["osLike"] = d.host.os_like;
  host["osVersion"] = d.host.os_version;
  host["codename"] = d.host.codename;
  host["osName"] = d.host.os_name;
  host["arch"] = d.host.arch;
  host["initSystem"] = d.host.init_system;
  // Keyed by engine text and holding only the engines in the map; the others have no key, not a
  // null.
  json::Document engines = json::Document::object();
  for (const auto& [engine, record] : d.engines)
    engines[std::string(engine_text(engine))] = db_engine_record_to_json(record);
  json::Document out = json::Document::object();
  out["host"] = std::move(host);
  out["engines"] = std::move(engines);
  out["mysqlLeftover"] = d.mysql_leftover;
  // Null when the script found leftover data but could not tell which engine wrote it, or found
  // none.
  out["mysqlLeftoverKind"] =
      d.mysql_leftover_kind ? json::Document(engine_text(*d.mysql_leftover_kind)) : json::Document(nullptr);
  return out;
}

}  // namespace quarn::databases
