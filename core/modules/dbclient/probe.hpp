#pragma once
// What the client probe finds on a server (the engines' command-line clients, the local MySQL and
// PostgreSQL sockets, a local Redis, the package manager), the connections it suggests from that,
// and the package that holds each engine's client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/dbclient/connection.hpp"

namespace quarn::dbclient {

// Six lines, no placeholders: it is sent as it stands and always ends with status 0.
extern const std::string_view db_client_probe_script;

struct DbClientProbeInfo {
  std::vector<std::string> binaries;
  std::optional<std::string> mysql_socket;
  std::optional<std::uint16_t> postgres_port;
  std::optional<std::string> redis_ping;
  std::optional<std::string> package_manager;
  bool operator==(const DbClientProbeInfo&) const = default;
};

struct DbClientTool {
  DbEngine engine = DbEngine::mysql;
  bool installed = false;
  std::optional<std::string> package;
};

// One "key value" line per finding; unknown keys and lines without a blank are skipped.
DbClientProbeInfo parse_db_client_probe(std::string_view output);
// The package of the engine's client for the probed package manager; none without one.
std::optional<std::string> db_client_package(const DbClientProbeInfo& info, DbEngine engine);
// The command that installs the package with the package manager.
std::string client_install_command(std::string_view package_manager, std::string_view package);

// Connections to the local servers the probe found, leaving out those already saved for this
// server with the same engine, local-admin flag, port and host.
std::vector<DbConnection> probe_suggestions(const DbClientProbeInfo& info, std::string_view server_id,
                                            const std::vector<DbConnection>& saved);
// Always four rows, in engine order.
std::vector<DbClientTool> client_tools(const DbClientProbeInfo& info);

json::Document probe_info_to_json(const DbClientProbeInfo& info);
json::Document client_tool_to_json(const DbClientTool& tool);

}  // namespace quarn::dbclient
