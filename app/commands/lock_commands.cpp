/*
 * Reports and changes the app's lock and asks the platform to verify the user. The locked flag is
 * read atomically, and changes go through set_app_locked.
 */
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
  // With require_unlock off this does nothing, yet the reply is still a success.
  if (lock_settings(call.app.services).require_unlock) set_app_locked(call.app, true);
  return nullptr;
}

runtime::Task<ipc::CommandReply> lock_unlock(ipc::Call& call) {
  // An app that is not locked answers true at once, without a prompt.
  if (!call.app.services.lock.locked.load()) co_return true;
  auto verifying = verify_user(call.app, "unlock Quarn");
  const platform::Verdict verdict = co_await std::move(verifying);
  if (verdict == platform::Verdict::verified) {
    set_app_locked(call.app, false);
    co_return true;
  }
  // The lock screen shows a rejection's sentence; a cancelled prompt leaves it without a word.
  if (auto failure = unlock_failure_text(verdict, call.app.verifier.account_name()))
    co_return std::unexpected(*failure);
  // Reached when the verdict has no failure text; the app stays locked.
  co_return false;
}

// Verifies without touching the lock. Every verdict other than verified gives false, not an error.
runtime::Task<ipc::CommandReply> lock_authenticate(ipc::Call& call) {
  auto reason = call.args().text("reason");
  if (!reason) co_return std::unexpected(reason.error());
  auto verifying = verify_user(call.app, std::move(*reason));
  co_return co_await std::move(verifying) == platform::Verdict::verified;
}

}  // namespace quarn::app
