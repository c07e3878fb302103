#pragma once
// Which database engines a server has: the detection script, its reader and the record that the
// database commands take their facts from (client, port, units, files, packages).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

struct DbHostFacts {
  std::string package_manager;
  std::string os_id;
  std::string os_like;
  std::string os_version;
  std::string codename;
  std::string os_name;
  std::string arch;
  std::string init_system = "none";
};

struct DbEngineRecord {
  DbServerEngine engine = DbServerEngine::mysql;
  bool installed = false;
  std::string version_line;
  std::string bin;
  std::string unit;
  std::string boot_unit;
  std::string active;
  std::string enabled;
  std::vector<std::string> listen;
  std::string data_dir;
  std::vector<std::string> config_files;
  std::string log_file;
  std::string pkg;
  std::string pkg_version;
  std::string candidate;
  std::string client;
  std::string dump;
  std::map<std::string, std::string> extras;
  // Derived by complete_engine_record.
  std::string version;
  std::uint16_t port = 0;
  bool listens_only_locally = false;
  bool is_active = false;
  bool is_enabled = false;
  std::optional<std::string> update_version;
  std::optional<std::string> install_blocker;
};

struct DbDetection {
  DbHostFacts host;
  std::map<DbServerEngine, DbEngineRecord> engines;
  std::string mysql_leftover;
  std::optional<DbServerEngine> mysql_leftover_kind;
};

// The read-only detection script, sent whole as the command of one exec.
std::string_view db_detection_script();

// None when the output lacks "QUARN_DETECT_DONE".
std::optional<DbDetection> parse_db_detection(std::string_view output);

// An empty record of the engine with its default port.
DbEngineRecord empty_engine_record(DbServerEngine engine);
// Fills version, port, listensOnlyLocally, isActive, isEnabled, updateVersion, installBlocker.
void complete_engine_record(DbEngineRecord& record, const DbHostFacts& host);
std::optional<std::string> engine_install_blocker(DbServerEngine engine, const DbHostFacts& host);
// The version without epoch and packaging suffixes: "1:10.11.6-0+deb12u1" gives "10.11.6".
std::string package_upstream_version(std::string_view version);

// The record of the engine in a detection; an engine not found gets an empty completed record.
DbEngineRecord engine_record_in(const DbDetection& detection, DbServerEngine engine);

// Why each engine the detection did not find cannot be installed, by engine text; engines that
// can be installed are left out. The installation panel shows these in place of its buttons.
json::Document missing_engine_blockers_to_json(const DbDetection& detection);

json::Document db_engine_record_to_json(const DbEngineRecord& record);
json::Document db_detection_to_json(const DbDetection& detection);

}  // namespace quarn::databases
