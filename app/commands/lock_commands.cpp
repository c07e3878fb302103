#include "app/commands/lock_commands.hpp"

#include "app/lock/lock.hpp"
#include "app/state/services.hpp"

namespace quarn::app {

ipc::CommandReply lock_supported(ipc::Call&) {
  return true;
}

ipc::CommandReply lock_state(ipc::Call& call) {
  return call.app.services.lock.locked.load();
}

ipc::CommandReply lock_now(ipc::Call& call) {
  if (lock_settings(call.app.services).require_unlock) set_app_locked(call.app, true);
  return nullptr;
}

runtime::Task<ipc::CommandReply> lock_unlock(ipc::Call& call) {
  if (!call.app.services.lock.locked.load()) co_return true;
  bool verified = co_await verify_user(call.app, "unlock Quarn");
  if (verified) set_app_locked(call.app, false);
  co_return verified;
}

runtime::Task<ipc::CommandReply> lock_authenticate(ipc::Call& call) {
  auto reason = call.args().text("reason");
  if (!reason) co_return std::unexpected(reason.error());
  co_return co_await verify_user(call.app, std::move(*reason));
}

}  // namespace quarn::app
