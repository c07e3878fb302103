/*
 * Moves a database between a file and a server in either direction. Both commands read the same
 * three arguments through one helper and leave the lookup, the run and the rejection to
 * dbc_on_target.
 */
#include "app/commands/dbclient_transfer.hpp"

#include "app/commands/dbclient_target.hpp"
#include "core/modules/dbclient/backend/transfer.hpp"

namespace quarn::app {

namespace dbc = dbclient;

namespace {

struct TransferArgs {
  std::string id;
  std::string database;
  std::string path;
};

// Stops at the first argument that cannot be read and returns its error, so a TransferArgs is
// always complete.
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
  // An import that ran but reports ok as false is still a normal answer, such as
  // {"ok":false,"lines":12}; only a failure text rejects.
  auto answer = dbc_on_target(
      call, args->id,
      [&](dbc::DbTarget target) { return dbc::import_sql_file(std::move(target), args->database, args->path); },
      [](const dbc::ImportReply& reply) { return ipc::Json{{"ok", reply.ok}, {"lines", reply.lines}}; });
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_dump(ipc::Call& call) {
  auto args = transfer_args(call);
  if (!args) co_return std::unexpected(args.error());
  // The id is copied, while the lambda reads the database and path from args, which must live
  // until the await ends. The reply is a bare number, the size.
  auto answer = dbc_on_target(
      call, args->id,
      [&](dbc::DbTarget target) { return dbc::dump_database(std::move(target), args->database, args->path); },
      [](std::uintmax_t size) { return ipc::Json(size); });
  co_return co_await std::move(answer);
}

}  // namespace quarn::app
