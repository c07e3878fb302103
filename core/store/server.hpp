#pragma once
// The saved description of one managed server, with its metrics snapshot, and its JSON form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace quarn::store {

enum class AuthMethod { Password, PrivateKey, Agent };

enum class ConnectionStatus { Connected, Connecting, Disconnected, Error };

struct DiskMount {
  std::string mount_point;
  std::optional<std::string> device;
  std::string file_system;
  double total_gb = 0;
  double used_gb = 0;
  double free_gb = 0;
  json::Object extra;
};

struct SystemMetrics {
  double cpu_usage_percent = 0;
  std::int64_t cpu_cores = 0;
  double memory_used_gb = 0;
  double memory_total_gb = 0;
  double swap_used_gb = 0;
  double swap_total_gb = 0;
  std::string uptime_string;
  double load_average_1m = 0;
  double load_average_5m = 0;
  double load_average_15m = 0;
  std::int64_t active_sessions = 0;
  std::vector<DiskMount> mounts;
  std::vector<double> cpu_history;
  std::vector<double> memory_history;
  json::Object extra;
};

std::string default_username();
std::string default_group();

struct Server {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string username = default_username();
  AuthMethod auth_method = AuthMethod::PrivateKey;
  std::string group = default_group();
  std::string os_name;
  std::string kernel_version;
  std::string arch;
  ConnectionStatus status = ConnectionStatus::Disconnected;
  bool is_favorite = false;
  // Seconds since 2001-01-01 00:00:00 UTC; 0 means never.
  double last_connected = 0;
  std::vector<std::string> tags;
  std::optional<std::string> color_hex;
  std::optional<std::string> key_path;
  std::optional<std::string> jump_host;
  SystemMetrics metrics;
  json::Object extra;
};

// The JSON texts ("Password", "SSH Private Key", "SSH Agent"; "Connecting..." and the others).
std::string_view auth_method_text(AuthMethod method);
std::string_view connection_status_text(ConnectionStatus status);
// The word that the connection signature shows: Password, PrivateKey or Agent.
std::string_view auth_method_word(AuthMethod method);

// Readers of the JSON form, for records that hold these types (found by the JSON layer's
// decode templates).
std::expected<void, std::string> decode(const json::Document& value, AuthMethod& out);
std::expected<void, std::string> decode(const json::Document& value, ConnectionStatus& out);
std::expected<void, std::string> decode(const json::Document& value, DiskMount& out);
std::expected<void, std::string> decode(const json::Document& value, SystemMetrics& out);
std::expected<void, std::string> decode(const json::Document& value, Server& out);

std::expected<Server, std::string> server_from_json_text(std::string_view text);
std::expected<Server, std::string> server_from_json_value(const json::Value& value);
std::expected<Server, std::string> server_from_document(const json::Document& value);

json::Document server_to_json(const Server& server);
std::string server_to_text(const Server& server, json::Layout layout);

}  // namespace quarn::store
