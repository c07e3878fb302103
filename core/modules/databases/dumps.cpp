/*
 * Builds the shell scripts that dump, restore, list and delete an engine's backups, and reads the
 * listing back into DbBackupFile records. A dump is written under a ".part" name and renamed once
 * it has succeeded; the listing reader skips that suffix, so a running dump does not show up. The
 * dump and restore scripts start with the credentials prelude, which must come first because later
 * commands use $cred. The date stamp that dump_script adds to a file name is what
 * parse_backup_listing cuts off to get the database part back.
 */
#include "core/modules/databases/dumps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

namespace {

using text::fill;
using text::shell_single_quote;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The start of "-\d{8}-\d{6}\.[a-z.]+$" in the name, if it ends with it.
std::optional<std::size_t> date_stamp_start(std::string_view name) {
  // Tries the dashes in turn, because a database name may hold dashes itself: in
  // "a-b-20240131-235959.sql.gz" the first dash fails at "b" and the one at index 3 matches.
  for (std::size_t start = name.find('-'); start != std::string_view::npos; start = name.find('-', start + 1)) {
    std::string_view rest = name.substr(start);
    // 18 is the shortest match: a dash, 8 digits, a dash, 6 digits, a dot and one more character.
    // Later dashes leave an even shorter rest, so the search can end, and the fixed indexes below
    // stay in range.
    if (rest.size() < 18) break;
    bool ok = true;
    for (std::size_t i = 1; i <= 8 && ok; ++i) ok = is_ascii_digit(rest[i]);
    ok = ok && rest[9] == '-';
    for (std::size_t i = 10; i <= 15 && ok; ++i) ok = is_ascii_digit(rest[i]);
    ok = ok && rest[16] == '.';
    for (std::size_t i = 17; i < rest.size() && ok; ++i) ok = (rest[i] >= 'a' && rest[i] <= 'z') || rest[i] == '.';
    if (ok) return start;
  }
  return std::nullopt;
}

// Without credentials the prelude is empty and $cred stays unset, which the exit trap of
// dump_script allows for with ${cred:-}.
std::string credentials_prelude(const std::optional<DumpCredentials>& credentials) {
  return credentials_file_prelude(credentials ? std::optional<std::string>(credentials->file) : std::nullopt);
}

}  // namespace

std::string engine_backup_dir(DbServerEngine engine) { return fill("/var/backups/quarn/{}", engine_text(engine)); }

// Maps bytes first, then folds a UTF-8 sequence to one "_": "café db" becomes "caf__db". Leading
// dots and dashes go afterwards, so "..-shop" gives "shop" and "..." gives "database". The result
// is ASCII, so the cut at 80 bytes cannot split a character.
std::string dump_file_base(std::string_view database) {
  std::string out;
  for (char c : database) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-' ||
                      c == '.' || c == '_';
    out += keep ? c : '_';
  }
  // A multi-byte character gives one "_" per byte above; the page's rule counts characters.
  std::string folded;
  for (std::size_t i = 0; i < database.size();) {
    const auto byte = static_cast<unsigned char>(database[i]);
    std::size_t len = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    len = std::min(len, database.size() - i);
    folded += len == 1 ? out[i] : '_';
    i += len;
  }
  std::size_t lead = folded.find_first_not_of(".-");
  folded = lead == std::string::npos ? std::string() : folded.substr(lead);
  if (folded.empty()) return "database";
  return folded.substr(0, 80);
}

std::string dump_script(DbServerEngine engine, const DbEngineRecord& record, std::string_view database,
                        const std::optional<DumpCredentials>& credentials) {
  const std::string db = shell_single_quote(database);
  const bool mongo = engine == DbServerEngine::mongo;
  std::string s = credentials_prelude(credentials);
  s += fill("d={}; mkdir -p \"$d\" && chmod 700 \"$d\" || exit 1\n", shell_single_quote(engine_backup_dir(engine)));
  // The date is taken on the server when the script runs. dump_file_base leaves no character that
  // the shell expands inside double quotes, so the base goes in unquoted.
  s += fill("f=\"$d/{}-$(date +%Y%m%d-%H%M%S){}\"\n", dump_file_base(database), mongo ? ".archive.gz" : ".sql.gz");
  // dash skips the EXIT trap when a signal ends the script: a cancelled dump exits through it,
  // removing its partial file and the credentials file.
  s += "trap 'rm -f -- \"$f.part\"; [ -z \"${cred:-}\" ] || rm -f -- \"$cred\"' EXIT\n";
  // The EXIT trap just set replaces the one from the prelude, as a shell keeps one action per
  // signal; that is why it has to remove $cred as well.
  s += "trap 'exit 1' HUP INT TERM\n";
  // The single-quoted name stands between two double-quoted pieces, so a "$" or a backtick in it
  // is printed and not expanded.
  s += fill("printf '%s\\n' \"Backing up \"{}\" to $f\"\n", db);
  std::string command;
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: {
      const std::string program = record.dump.empty() ? "mysqldump" : record.dump;
      constexpr std::string_view options =
          "--single-transaction --quick --routines --triggers --events --hex-blob --default-character-set=utf8mb4";
      // MySQL programs accept --defaults-extra-file only ahead of the other options. The "--"
      // keeps a database name that starts with a dash from being read as an option.
      command = credentials ? fill("{} --defaults-extra-file=\"$cred\" {} -- {}", program, options, db)
                            : fill("{} --protocol=socket -u root {} -- {}", program, options, db);
      break;
    }
    case DbServerEngine::postgres: {
      // The name travels in PGDATABASE because pg_dump would read an argument containing "=" as a
      // connection string.
      const std::string inner = fill("PGDATABASE={} pg_dump -p {} --clean --if-exists", db, record.port);
      // -w turns a missing password into an error instead of a prompt that would hold up the
      // script.
      command = credentials ? fill("PGPASSFILE=\"$cred\" {} -h 127.0.0.1 -U {} -w", inner,
                                   shell_single_quote(credentials->user))
                            : fill("{ {}; }", as_postgres_user(inner));
      break;
    }
    case DbServerEngine::mongo:
      // Without a file name --archive writes to standard output, already compressed by --gzip, so
      // no pipe is needed and rc is the tool's own status.
      command = fill("mongodump --host 127.0.0.1 --port {} --db {} --archive --gzip", record.port, db);
      if (credentials)
        command += fill(" --username {} --authenticationDatabase admin --config \"$cred\"",
                        shell_single_quote(credentials->user));
      break;
    // Redis has no dump here: "false" makes rc 1 and the script ends in its failure branch.
    case DbServerEngine::redis: command = "false"; break;
  }
  // rc holds the dump tool's status; a gzip that fails (a full disk) adds a second line to it, so
  // that a truncated file is not kept as a finished dump.
  if (mongo)
    s += fill("{} > \"$f.part\"; rc=$?\n", command);
  else
    s += fill("rc=$( { { {}; echo $? >&3; } | gzip > \"$f.part\" || echo gzip >&3; } 3>&1 )\n", command);
  // Compared as text, not as numbers: if the tool succeeds but gzip fails, rc is "0" and "gzip" on
  // two lines, which differs from "0".
  s += "if [ \"$rc\" = 0 ] && [ -s \"$f.part\" ]; then mv \"$f.part\" \"$f\" && chmod 600 \"$f\" && ls -lh \"$f\" && "
       "echo 'Backup complete.'; else rm -f \"$f.part\"; echo 'Backup failed; no file was kept.'; exit 1; fi\n";
  return s;
}

// The file name joins the folder path unchecked, so it has to have passed is_backup_file_name; a
// "/" in it would lead out of the folder.
std::string restore_script(DbServerEngine engine, const DbEngineRecord& record, std::string_view file,
                           std::string_view database, const std::optional<DumpCredentials>& credentials) {
  const std::string db = shell_single_quote(database);
  std::string s = credentials_prelude(credentials);
  // Turning a signal into an exit makes the prelude's EXIT trap run, so a cancelled restore also
  // removes the credentials file.
  s += "trap 'exit 1' HUP INT TERM\n";
  s += fill("f={}; [ -f \"$f\" ] || { echo 'Backup file not found.'; exit 1; }\n",
            shell_single_quote(fill("{}/{}", engine_backup_dir(engine), file)));
  // Checked before the database is touched, because for the piped clients below rc is the client's
  // status and would not show a gunzip that broke off midway.
  s += "gzip -t \"$f\" || { echo 'The backup file is damaged (gzip check failed); nothing was restored.'; exit 1; }\n";
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: {
      const std::string client = record.client.empty() ? "mysql" : record.client;
      s += fill("printf '%s\\n' \"Restoring $f into \"{}\n", db);
      s += credentials
               ? fill("gunzip -c \"$f\" | {} --defaults-extra-file=\"$cred\" --default-character-set=utf8mb4 -- {}; "
                      "rc=$?\n",
                      client, db)
               : fill("gunzip -c \"$f\" | {} --protocol=socket -u root --default-character-set=utf8mb4 -- {}; rc=$?\n",
                      client, db);
      break;
    }
    case DbServerEngine::postgres: {
      // -1 runs the dump in one transaction and ON_ERROR_STOP ends psql at the first error, so a
      // failed restore is rolled back. -X keeps a psqlrc file from changing this.
      const std::string inner =
          fill("PGDATABASE={} psql -p {} -X -q -v ON_ERROR_STOP=1 -1 -o /dev/null", db, record.port);
      s += fill("printf '%s\\n' \"Restoring $f into \"{}\n", db);
      s += credentials ? fill("gunzip -c \"$f\" | PGPASSFILE=\"$cred\" {} -h 127.0.0.1 -U {} -w; rc=$?\n", inner,
                              shell_single_quote(credentials->user))
                       : fill("gunzip -c \"$f\" | { {}; }; rc=$?\n", as_postgres_user(inner));
      break;
    }
    case DbServerEngine::mongo: {
      // The archive carries its own database name, so none is passed. --drop removes the
      // collections found in the archive before restoring them and leaves others alone.
      std::string command = fill("mongorestore --host 127.0.0.1 --port {} --archive=\"$f\" --gzip --drop", record.port);
      if (credentials)
        command += fill(" --username {} --authenticationDatabase admin --config \"$cred\"",
                        shell_single_quote(credentials->user));
      s += "printf '%s\\n' \"Restoring $f\"\n";
      s += fill("{}; rc=$?\n", command);
      break;
    }
    case DbServerEngine::redis: s += "rc=1\n"; break;
  }
  s += "if [ $rc -eq 0 ]; then echo 'Restore complete.'; else echo 'Restore failed.'; exit 1; fi\n";
  return s;
}

// A missing folder ends with status 0 and no output, which reads as an empty list. Command
// substitution strips trailing line breaks, so nl is made with a dot behind it that is then cut
// off.
std::string backup_listing_script(DbServerEngine engine) {
  const std::string dir = shell_single_quote(engine_backup_dir(engine));
  // A name with a line break would read as two lines; no backup is named so (nor could be restored).
  return fill("[ -d {} ] || exit 0; cd {} || exit 1; nl=$(printf '\\n.'); nl=${nl%.}; for f in *; do case \"$f\" in "
              "*\"$nl\"*) continue ;; esac; if [ -f \"$f\" ]; then stat -c '%s %Y %n' -- \"$f\"; fi; done",
              dir, dir);
}

// The first two spaces split a line, so a name may contain spaces. "2048 1706745599
// shop-20240131-235959.sql.gz" gives size 2048, that time and database "shop".
std::vector<DbBackupFile> parse_backup_listing(std::string_view output) {
  std::vector<DbBackupFile> files;
  for (std::string_view line : lines_of(output)) {
    auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view size_text = line.substr(0, first);
    std::string_view time_text = line.substr(first + 1, second - first - 1);
    std::string_view name = line.substr(second + 1);
    // from_chars does not accept a leading plus sign.
    if (size_text.starts_with('+')) size_text.remove_prefix(1);
    std::uint64_t size = 0;
    auto [size_end, size_error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (size_text.empty() || size_error != std::errc() || size_end != size_text.data() + size_text.size()) continue;
    if (time_text.starts_with('+')) time_text.remove_prefix(1);
    // A fraction is accepted and cut off: "1706745599.7" becomes 1706745599. from_chars also reads
    // "inf" and "nan", and casting a value beyond std::int64_t is undefined, hence the finite
    // check and the limit just inside that range.
    double time = 0;
    auto [time_end, time_error] = std::from_chars(time_text.data(), time_text.data() + time_text.size(), time);
    if (time_text.empty() || time_error != std::errc() || time_end != time_text.data() + time_text.size() ||
        !std::isfinite(time) || std::fabs(time) > 9.2e18)
      continue;
    if (name.empty() || name.ends_with(".part")) continue;
    auto stamp = date_stamp_start(name);
    // The database is the form used in the file name, so a dump of "my db" is listed under
    // "my_db"; a file without a stamp shows its whole name.
    files.push_back({std::string(name), size, static_cast<std::int64_t>(std::trunc(time)),
                     std::string(stamp ? name.substr(0, *stamp) : name)});
  }
  return files;
}

void sort_backups_newest_first(std::vector<DbBackupFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const DbBackupFile& a, const DbBackupFile& b) { return a.modified > b.modified; });
}

json::Document backup_files_to_json(const std::vector<DbBackupFile>& files) {
  json::Document out = json::Document::array();
  for (const auto& f : files) {
    json::Document item = json::Document::object();
    item["name"] = f.name;
    item["size"] = f.size;
    item["modified"] = f.modified;
    item["database"] = f.database;
    out.push_back(std::move(item));
  }
  return out;
}

bool is_backup_file_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != ".." &&
         name.find('\n') == std::string_view::npos && !name.starts_with('-');
}

// -f lets the deletion of a file that is already gone succeed.
std::string delete_backup_command(DbServerEngine engine, std::string_view file) {
  return "rm -f -- " + shell_single_quote(fill("{}/{}", engine_backup_dir(engine), file));
}

}  // namespace quarn::databases
