/*
 * Each handler decodes its arguments, hands the work to the certificates module, awaits it and
 * returns either the result or the error text. Loading and usage go through the shared session
 * pool and answer with JSON built from what was read. Renewing and deleting go through a task
 * starter bound to the server id and answer with what the start returned. A bad argument ends a
 * handler before the module is called.
 */
#include "app/commands/certificates.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/certificates/on_server.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> certs_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto loading = certificates::load_certificates(session_pool(call), std::move(*server));
  auto list = co_await std::move(loading);
  if (!list) co_return std::unexpected(list.error());
  co_return certificates::certificate_list_to_json(*list);
}

runtime::Task<ipc::CommandReply> certs_renew(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // Unlike a deletion, a renewal does not demand a name. The check below catches only a failed
  // read.
  auto name = call.args().optional_text("name");
  if (!name) co_return std::unexpected(name.error());
  auto starting = certificates::renew_certificates(task_starter(call.app, *id), *name);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> certs_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = call.args().text("name");
  if (!name) co_return std::unexpected(name.error());
  auto starting = certificates::delete_certificate(task_starter(call.app, *id), *name);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> certs_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = call.args().text("name");
  if (!name) co_return std::unexpected(name.error());
  // The lookup result is passed on unopened, so a failed lookup is not answered here as in
  // certs_load but left to certificate_uses.
  auto reading = certificates::certificate_uses(
      session_pool(call), app_state_server_by_id(app_state(call), *id), *name);
  auto uses = co_await std::move(reading);
  if (!uses) co_return std::unexpected(uses.error());
  co_return certificates::certificate_uses_to_json(*uses);
}

}  // namespace quarn::app
