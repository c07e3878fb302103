// The readers of engine client output: batch rows with the account and grant markers, character
// sets, PostgreSQL's JSON pair, mongosh's value, the runner's outcome of every engine, the dump
// folder's listing and Redis's INFO; an engine log's tail as a failed service action's reason.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/dumps.hpp"
#include "core/modules/databases/redis.hpp"
#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace db = quarn::databases;
  using quarn::json::Layout;
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto info = db::parse_redis_info(text)) (void)quarn::json::write(db::redis_info_to_json(*info), Layout::Compact);
  auto dumps = db::parse_backup_listing(text);
  db::sort_backups_newest_first(dumps);
  (void)quarn::json::write(db::backup_files_to_json(dumps), Layout::Compact);
  db::DbListing listing = db::read_mysql_listing(text);
  db::read_mysql_grants(text, listing.users);
  (void)db::mysql_grants_script(listing.users);
  (void)quarn::json::write(db::db_listing_to_json(listing), Layout::Compact);
  (void)quarn::json::write(db::charset_list_to_json(db::read_charsets(text)), Layout::Compact);
  if (auto pg = db::read_postgres_listing(text)) (void)quarn::json::write(db::db_listing_to_json(*pg), Layout::Compact);
  if (auto value = quarn::json::read_document(text))
    if (auto mongo = db::read_mongo_listing(*value))
      (void)quarn::json::write(db::db_listing_to_json(*mongo), Layout::Compact);
  for (auto engine : db::all_db_engines) {
    auto outcome = db::read_admin_outcome(engine, {text, text, 1});
    if (!outcome) (void)db::is_authentication_failure(engine, outcome.error());
    (void)db::service_failure_text(engine, db::EngineServiceAction::stop,
                                   {size % 2 == 0, 120, text, "/var/log/engine.log", text});
  }
  return 0;
}
