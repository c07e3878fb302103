/*
 * Reads the catalog of a saved connection through dbc_on_target, which gets two functions: one
 * that starts a read on the resolved target, and one that turns its result into JSON. Some of
 * these functions refer to locals of the command by reference. Each command therefore awaits the
 * answer itself, which keeps those locals alive in its frame until the read is over.
 */
#include "app/commands/dbclient_catalog.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/dbclient_target.hpp"
#include "core/modules/dbclient/backend/structure.hpp"
#include "core/modules/dbclient/backend/tables.hpp"

namespace quarn::app {

namespace dbc = dbclient;

runtime::Task<ipc::CommandReply> dbc_databases(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto answer = dbc_on_target(
      call, *id, [](dbc::DbTarget target) { return dbc::read_database_list(std::move(target)); },
      [](const std::vector<std::string>& names) { return ipc::Json(names); });
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_tables(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto database = args.text("database");
  if (!database) co_return std::unexpected(database.error());
  // The lambda holds database by reference, which stays valid because the command is suspended in
  // its own await below.
  auto answer = dbc_on_target(
      call, *id, [&](dbc::DbTarget target) { return dbc::read_table_list(std::move(target), *database); },
      [](const std::vector<dbc::Table>& tables) {
        // Starts as an explicit array so that a database without tables answers [] and not null.
        ipc::Json out = ipc::Json::array();
        for (const auto& table : tables) out.push_back(dbc::table_to_json(table));
        return out;
      });
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_structure(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto table = dbc_arg<dbc::Table>(call, "table");
  if (!table) co_return std::unexpected(table.error());
  // The table is moved out of the captured argument, so this function can be run only once; a
  // second run would ask for the structure of a moved-from table.
  auto answer = dbc_on_target(
      call, *id, [&](dbc::DbTarget target) { return dbc::read_table_structure(std::move(target), std::move(*table)); },
      [](const dbc::Structure& structure) { return dbc::structure_to_json(structure); });
  co_return co_await std::move(answer);
}

}  // namespace quarn::app
