#pragma once
// Dumps of one database kept on the server in a root-only folder per engine: the dump and restore
// scripts, the folder listing and its reader, and the checks of the file names the page sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

struct DbBackupFile {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::string database;
};

// "/var/backups/quarn/{engine}".
std::string engine_backup_dir(DbServerEngine engine);
// The database name as a file name part: [A-Za-z0-9._-] kept, the rest "_", no leading "." or
// "-", "database" when empty, at most 80 characters.
std::string dump_file_base(std::string_view database);

// The administrator the scripts run as: a credentials file with its signed-in user, or none for
// the local superuser.
struct DumpCredentials {
  std::string file;
  std::string user;
};

std::string dump_script(DbServerEngine engine, const DbEngineRecord& record, std::string_view database,
                        const std::optional<DumpCredentials>& credentials);
std::string restore_script(DbServerEngine engine, const DbEngineRecord& record, std::string_view file,
                           std::string_view database, const std::optional<DumpCredentials>& credentials);

std::string backup_listing_script(DbServerEngine engine);
// "size mtime name" lines; ".part" files and malformed lines are skipped.
std::vector<DbBackupFile> parse_backup_listing(std::string_view output);
// Newest first, equal times in listing order.
void sort_backups_newest_first(std::vector<DbBackupFile>& files);
json::Document backup_files_to_json(const std::vector<DbBackupFile>& files);

// A bare file name: not empty, no "/", not "." or "..", no line feed, not starting with "-".
bool is_backup_file_name(std::string_view name);
std::string delete_backup_command(DbServerEngine engine, std::string_view file);

}  // namespace quarn::databases
