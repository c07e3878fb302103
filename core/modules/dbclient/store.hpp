#pragma once
// The two files of the database client in the data directory: the saved connections
// ("db-connections.json") and the query history of each connection ("db-client-history.json").
// Both are written whole, through a temporary file and a rename.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"

namespace quarn::dbclient {

// Connection id to its texts, newest first.
using QueryHistory = std::map<std::string, std::vector<std::string>>;

inline constexpr std::size_t history_limit = 100;

// The saved connections in file order, with the label for an empty name and the default port for
// port 0. A file that cannot be parsed, or whose elements were skipped, is first copied aside as
// db-connections.unreadable-<seconds>.json, so that the next save does not lose it.
std::vector<DbConnection> load_db_connections(const std::filesystem::path& file);
std::string db_connections_text(const std::vector<DbConnection>& connections);
std::expected<void, std::string> save_db_connections(const std::filesystem::path& file,
                                                     const std::vector<DbConnection>& connections);

// The whole file or nothing: any bad entry gives an empty history.
QueryHistory load_db_client_history(const std::filesystem::path& file);
// Compact JSON of the texts that pass statement_without_secret; empty lists are left out.
std::string db_client_history_text(const QueryHistory& history);
std::expected<void, std::string> save_db_client_history(const std::filesystem::path& file,
                                                        const QueryHistory& history);
// The text trimmed and put first, once; at most 100 texts kept.
void add_to_history(std::vector<std::string>& list, std::string_view text);

}  // namespace quarn::dbclient
