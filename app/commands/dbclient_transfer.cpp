#include "app/commands/dbclient_transfer.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/db_client.hpp"
#include "core/modules/dbclient/backend/transfer.hpp"

namespace quarn::app {

namespace dbc = dbclient;

namespace {

struct TransferArgs {
  std::string id;
  std::string database;
  std::string path;
};

std::expected<TransferArgs, std::string> transfer_args(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto database = args.text("database");
  if (!database) return std::unexpected(database.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  return TransferArgs{std::move(*id), std::move(*database), std::move(*path)};
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_import(ipc::Call& call) {
  auto args = transfer_args(call);
  if (!args) co_return std::unexpected(args.error());
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), args->id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto importing = dbc::import_sql_file(std::move(*target), args->database, args->path);
  auto reply = co_await std::move(importing);
  if (!reply) co_return std::unexpected(reply.error());
  co_return ipc::Json{{"ok", reply->ok}, {"lines", reply->lines}};
}

runtime::Task<ipc::CommandReply> dbc_dump(ipc::Call& call) {
  auto args = transfer_args(call);
  if (!args) co_return std::unexpected(args.error());
  auto looking = dbclient_session_for(call.app.services.db_client, app_state(call), args->id);
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(target.error());
  auto dumping = dbc::dump_database(std::move(*target), args->database, args->path);
  auto size = co_await std::move(dumping);
  if (!size) co_return std::unexpected(size.error());
  co_return ipc::Json(*size);
}

}  // namespace quarn::app
