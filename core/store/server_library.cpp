#include "core/store/server_library.hpp"

#include <cerrno>
#include <ctime>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::store {

namespace {

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

void copy_aside(const std::filesystem::path& file, std::string_view bytes) {
  const std::time_t now = std::time(nullptr);
  const long long seconds = now > 0 ? static_cast<long long>(now) : 0;
  const auto copy =
      file.parent_path() / ("servers.unreadable-" + std::to_string(seconds) + ".json");
  // A failed copy does not stop the start; the original stays in place until the next save.
  (void)write_file_plain(copy, bytes);
}

}  // namespace

std::vector<Server> servers_from_json_value(const json::Value& array) {
  std::vector<Server> servers;
  if (!array.is_array()) return servers;
  for (const auto& value : array) {
    if (auto server = server_from_json_value(value)) servers.push_back(std::move(*server));
  }
  return servers;
}

LoadedServers load_servers(const std::filesystem::path& file) {
  LoadedServers loaded;
  auto bytes = read_file(file);
  if (!bytes) {
    // A folder that is missing, or a file standing where a folder of the path should be, holds
    // no library to keep: the save then fails on the folder with its own cause.
    loaded.file_unreadable = bytes.error().code != ENOENT && bytes.error().code != ENOTDIR;
    return loaded;
  }
  json::Value values = json::Value::array();
  if (auto parsed = json::read_value(*bytes); parsed && parsed->is_array()) {
    values = std::move(*parsed);
  }
  loaded.servers = servers_from_json_value(values);
  const auto trimmed = trim_ascii_space(*bytes);
  const bool some_unreadable = loaded.servers.size() != values.size();
  const bool content_unreadable = values.empty() && !trimmed.empty() && trimmed != "[]";
  if (some_unreadable || content_unreadable) copy_aside(file, *bytes);
  for (auto& server : loaded.servers) server.status = ConnectionStatus::Disconnected;
  return loaded;
}

std::string servers_to_text(const std::vector<Server>& servers) {
  json::Document array = json::Document::array();
  for (const auto& server : servers) array.push_back(server_to_json(server));
  return json::write(array, json::Layout::Pretty);
}

std::expected<void, std::string> write_servers(const std::filesystem::path& file,
                                               const std::vector<Server>& servers) {
  if (auto done = write_json_atomic(file, servers_to_text(servers)); !done) {
    return std::unexpected("Could not save servers: " + done.error());
  }
  return {};
}

}  // namespace quarn::store
