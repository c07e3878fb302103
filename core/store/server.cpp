/*
 * Converts server records between their C++ structs and JSON. Reading goes from text or a
 * json::Value to a json::Document, then through the decode overloads, where the record for a
 * server takes in its metrics and those take in their mounts. Writing builds the same nesting back
 * up, from server_to_json down to mount_to_json. Each struct carries an extra object that its
 * reader fills and its writer appends, so a key added or renamed on one side must be changed on
 * the other too.
 */
#include "core/store/server.hpp"

#include <array>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"

namespace quarn::store {

namespace {

// The order must follow the enumerators of AuthMethod, because their values index this table in
// both directions: "SSH Private Key" stands at 1, the value of AuthMethod::PrivateKey. Swapping
// two entries would silently change the meaning of saved files.
constexpr std::array<std::string_view, 3> auth_method_texts{"Password", "SSH Private Key",
                                                            "SSH Agent"};
// Ordered as ConnectionStatus for the same reason; "Connecting..." at 1 includes the dots, which
// are part of the stored text.
constexpr std::array<std::string_view, 4> connection_status_texts{"Connected", "Connecting...",
                                                                  "Disconnected", "Error"};

// An absent value leaves its key out altogether, while an empty string that is present is still
// written.
void put_optional(json::Document& object, std::string_view key,
                  const std::optional<std::string>& value) {
  if (value) object[std::string(key)] = *value;
}

json::Document mount_to_json(const DiskMount& mount) {
  json::Document object = json::Document::object();
  object["mountPoint"] = mount.mount_point;
  // Unlike the optional texts of a server, a missing device keeps its key and is written as null.
  // Both branches are wrapped in json::Document because the conditional operator needs a common
  // type.
  object["device"] = mount.device ? json::Document(*mount.device) : json::Document(nullptr);
  object["fileSystem"] = mount.file_system;
  object["totalGB"] = mount.total_gb;
  object["usedGB"] = mount.used_gb;
  object["freeGB"] = mount.free_gb;
  json::append_extra(object, mount.extra);
  return object;
}

json::Document metrics_to_json(const SystemMetrics& metrics) {
  json::Document object = json::Document::object();
  object["cpuUsagePercent"] = metrics.cpu_usage_percent;
  object["cpuCores"] = metrics.cpu_cores;
  object["memoryUsedGB"] = metrics.memory_used_gb;
  object["memoryTotalGB"] = metrics.memory_total_gb;
  object["swapUsedGB"] = metrics.swap_used_gb;
  object["swapTotalGB"] = metrics.swap_total_gb;
  object["uptimeString"] = metrics.uptime_string;
  object["loadAverage1m"] = metrics.load_average_1m;
  object["loadAverage5m"] = metrics.load_average_5m;
  object["loadAverage15m"] = metrics.load_average_15m;
  object["activeSessions"] = metrics.active_sessions;
  // Created as an array before the loop, so a snapshot with no mounts still gets an array here,
  // just an empty one.
  json::Document mounts = json::Document::array();
  for (const auto& mount : metrics.mounts) mounts.push_back(mount_to_json(mount));
  object["mounts"] = std::move(mounts);
  object["cpuHistory"] = metrics.cpu_history;
  object["memoryHistory"] = metrics.memory_history;
  json::append_extra(object, metrics.extra);
  return object;
}

}  // namespace

std::string default_username() {
  return "root";
}
std::string default_group() {
  return "Production";
}

// The method must be one of the declared enumerators, since the index into the table is not
// checked.
std::string_view auth_method_text(AuthMethod method) {
  return auth_method_texts[static_cast<std::size_t>(method)];
}

std::string_view connection_status_text(ConnectionStatus status) {
  return connection_status_texts[static_cast<std::size_t>(status)];
}

// Kept apart from the JSON texts: the private key method gives "PrivateKey" here but "SSH Private
// Key" in a file. The switch has no default, which lets a compiler warn when a new enumerator is
// not handled; the empty result is reached only by a value outside the enumerators.
std::string_view auth_method_word(AuthMethod method) {
  switch (method) {
    case AuthMethod::Password:
      return "Password";
    case AuthMethod::PrivateKey:
      return "PrivateKey";
    case AuthMethod::Agent:
      return "Agent";
  }
  return "";
}

// Looks the text up in the table and casts its position back to the enumerator, so "SSH Agent" at
// 2 gives AuthMethod::Agent. On an error the caller's value stays as it was.
json::Status decode(const json::Document& value, AuthMethod& out) {
  auto index = json::decode_variant(value, auth_method_texts, "AuthMethod");
  if (!index) return std::unexpected(index.error());
  out = static_cast<AuthMethod>(*index);
  return {};
}

json::Status decode(const json::Document& value, ConnectionStatus& out) {
  auto index = json::decode_variant(value, connection_status_texts, "ConnectionStatus");
  if (!index) return std::unexpected(index.error());
  out = static_cast<ConnectionStatus>(*index);
  return {};
}

// Fills a local mount and moves it to the caller only once the whole record has been read, so a
// failure halfway never leaves a half-filled result. The larger records below work in the same
// way.
json::Status decode(const json::Document& value, DiskMount& out) {
  DiskMount mount;
  json::RecordReader reader("struct DiskMount");
  reader.field("mountPoint", mount.mount_point)
      .field("device", mount.device)
      .field("fileSystem", mount.file_system)
      .field("totalGB", mount.total_gb)
      .field("usedGB", mount.used_gb)
      .field("freeGB", mount.free_gb);
  if (auto done = reader.read(value, &mount.extra); !done) return done;
  out = std::move(mount);
  return {};
}

json::Status decode(const json::Document& value, SystemMetrics& out) {
  SystemMetrics metrics;
  json::RecordReader reader("struct SystemMetrics");
  reader.field("cpuUsagePercent", metrics.cpu_usage_percent)
      .field("cpuCores", metrics.cpu_cores)
      .field("memoryUsedGB", metrics.memory_used_gb)
      .field("memoryTotalGB", metrics.memory_total_gb)
      .field("swapUsedGB", metrics.swap_used_gb)
      .field("swapTotalGB", metrics.swap_total_gb)
      .field("uptimeString", metrics.uptime_string)
      .field("loadAverage1m", metrics.load_average_1m)
      .field("loadAverage5m", metrics.load_average_5m)
      .field("loadAverage15m", metrics.load_average_15m)
      .field("activeSessions", metrics.active_sessions)
      .field("mounts", metrics.mounts)
      .field("cpuHistory", metrics.cpu_history)
      .field("memoryHistory", metrics.memory_history);
  // The field calls above only name the targets; the values are read here, so the move into out
  // has to come after this check.
  if (auto done = reader.read(value, &metrics.extra); !done) return done;
  out = std::move(metrics);
  return {};
}

// Only id, name and host are registered as required. The status is taken as stored; it is
// load_servers that resets it to Disconnected after reading the library.
json::Status decode(const json::Document& value, Server& out) {
  Server server;
  json::RecordReader reader("struct Server");
  reader.required("id", server.id)
      .required("name", server.name)
      .required("host", server.host)
      .field("port", server.port)
      .field("username", server.username)
      .field("authMethod", server.auth_method)
      .field("group", server.group)
      .field("osName", server.os_name)
      .field("kernelVersion", server.kernel_version)
      .field("arch", server.arch)
      .field("status", server.status)
      .field("isFavorite", server.is_favorite)
      .field("lastConnected", server.last_connected)
      .field("tags", server.tags)
      .field("colorHex", server.color_hex)
      .field("keyPath", server.key_path)
      .field("jumpHost", server.jump_host)
      .field("metrics", server.metrics);
  if (auto done = reader.read(value, &server.extra); !done) return done;
  out = std::move(server);
  return {};
}

// The text and value readers both end here, so a server is held to the same field rules whichever
// way it arrives.
std::expected<Server, std::string> server_from_document(const json::Document& value) {
  Server server;
  if (auto done = decode(value, server); !done) return std::unexpected(done.error());
  return server;
}

// A text that cannot be read as a document returns that error before any field is looked at.
std::expected<Server, std::string> server_from_json_text(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::unexpected(document.error());
  return server_from_document(*document);
}

// The decode overloads take a json::Document, so the value is converted first.
std::expected<Server, std::string> server_from_json_value(const json::Value& value) {
  return server_from_document(json::to_document(value));
}

json::Document server_to_json(const Server& server) {
  json::Document object = json::Document::object();
  object["id"] = server.id;
  object["name"] = server.name;
  object["host"] = server.host;
  object["port"] = server.port;
  object["username"] = server.username;
  object["authMethod"] = auth_method_text(server.auth_method);
  object["group"] = server.group;
  object["osName"] = server.os_name;
  object["kernelVersion"] = server.kernel_version;
  object["arch"] = server.arch;
  object["status"] = connection_status_text(server.status);
  object["isFavorite"] = server.is_favorite;
  object["lastConnected"] = server.last_connected;
  object["tags"] = server.tags;
  // These three keys appear only when they have a value, so a server without a jump host has no
  // "jumpHost" key.
  put_optional(object, "colorHex", server.color_hex);
  put_optional(object, "keyPath", server.key_path);
  put_optional(object, "jumpHost", server.jump_host);
  object["metrics"] = metrics_to_json(server.metrics);
  json::append_extra(object, server.extra);
  return object;
}

std::string server_to_text(const Server& server, json::Layout layout) {
  return json::write(server_to_json(server), layout);
}

}  // namespace quarn::store
