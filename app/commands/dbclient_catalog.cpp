#include "app/commands/dbclient_catalog.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"
#include "core/modules/dbclient/backend/structure.hpp"
#include "core/modules/dbclient/backend/tables.hpp"

namespace quarn::app {

namespace dbc = dbclient;

runtime::Task<ipc::CommandReply> dbc_databases(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto reading = dbc::read_database_list(std::move(*target));
  auto names = co_await std::move(reading);
  if (!names) co_return std::unexpected(names.error());
  co_return ipc::Json(*names);
}

runtime::Task<ipc::CommandReply> dbc_tables(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto database = args.text("database");
  if (!database) co_return std::unexpected(database.error());
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto reading = dbc::read_table_list(std::move(*target), *database);
  auto tables = co_await std::move(reading);
  if (!tables) co_return std::unexpected(tables.error());
  ipc::Json out = ipc::Json::array();
  for (const auto& table : *tables) out.push_back(dbc::table_to_json(table));
  co_return out;
}

runtime::Task<ipc::CommandReply> dbc_structure(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto table = dbc_arg<dbc::Table>(call, "table");
  if (!table) co_return std::unexpected(table.error());
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), *id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto reading = dbc::read_table_structure(std::move(*target), std::move(*table));
  auto structure = co_await std::move(reading);
  if (!structure) co_return std::unexpected(structure.error());
  co_return dbc::structure_to_json(*structure);
}

}  // namespace quarn::app
