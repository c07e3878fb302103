#pragma once
// The server library file "servers.json": a JSON array of Server objects.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/store/server.hpp"

namespace quarn::store {

struct LoadedServers {
  std::vector<Server> servers;
  // The file exists but its bytes could not be read, so no copy of it could be kept aside:
  // saving must not replace it.
  bool file_unreadable = false;
};

// Reads the library at start-up. Never fails: a missing file gives an empty library; content that
// is not wholly readable gives the readable servers, and its bytes are copied aside as
// "servers.unreadable-{unix seconds}.json" beside the file. Every server comes back
// "Disconnected".
LoadedServers load_servers(const std::filesystem::path& file);

// The servers of the values of `array` that read as servers, in order; other values are passed
// over. A value that is not an array gives none.
std::vector<Server> servers_from_json_value(const json::Value& array);

std::string servers_to_text(const std::vector<Server>& servers);

// Writes the library whole; the error is "Could not save servers: {}".
std::expected<void, std::string> write_servers(const std::filesystem::path& file,
                                               const std::vector<Server>& servers);

}  // namespace quarn::store
