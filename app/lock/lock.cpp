/*
 * Locks the app when the user comes back after too long away, and runs the system prompt that
 * checks who they are. Losing focus records a time in the shared lock state, and regaining it
 * takes that time and compares the absence with the settings. While a prompt is open, the
 * `verifying` flag makes both focus handlers return at once. A verdict is only returned: changing
 * the lock state after it is up to the caller.
 */
#include "app/lock/lock.hpp"

#include "app/blocking.hpp"
#include "app/state/services.hpp"
#include "app/tray.hpp"
#include "core/text/fill.hpp"
#include "platform/user_verifier.hpp"

namespace quarn::app {

namespace {

constexpr auto background_check_delay = std::chrono::milliseconds(300);
constexpr std::size_t max_message_bytes = 1024;

}  // namespace

void set_app_locked(AppContext& app, bool locked) {
  // The exchange yields the old state, so the page and the tray hear only of real changes.
  if (app.services.lock.locked.exchange(locked) == locked) return;
  app.front_end.emit("app-lock", locked);
  refresh_tray(app);
}

void lock_focus_lost(AppContext& app) {
  if (app.services.lock.verifying.load()) return;
  asio::co_spawn(
      runtime::io(),
      [&app]() -> runtime::Task<void> {
        co_await runtime::sleep_for(background_check_delay);
        // Focus may have moved to another window of the app; after the delay that counts as still
        // present.
        if (app.shell.app_window_active()) co_return;
        Lock& lock = app.services.lock;
        std::lock_guard guard(lock.background_mutex);
        lock.background_since = lock.now();
      },
      asio::detached);
}

void lock_focus_gained(AppContext& app) {
  Lock& lock = app.services.lock;
  if (lock.verifying.load()) return;
  std::optional<std::chrono::steady_clock::time_point> since;
  {
    std::lock_guard guard(lock.background_mutex);
    // Swapping with an empty value takes the mark and clears it, so one absence is judged at most
    // once.
    since.swap(lock.background_since);
  }
  if (!since) return;
  LockSettings settings = lock_settings(app.services);
  if (!settings.require_unlock) return;
  // Whole seconds, rounded down: 59.9 s away counts as 59 and does not reach a limit of 60. A
  // limit of 0 locks after any recorded absence.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(lock.now() - *since).count();
  if (std::max<std::int64_t>(elapsed, 0) >= settings.lock_after_seconds) set_app_locked(app, true);
}

std::string verification_message(std::string_view purpose) {
  std::string message = "Confirm it's you to ";
  message += purpose;
  message += '.';
  if (message.size() <= max_message_bytes) return message;
  // With a three-byte character at 1022 to 1024, `end` steps from 1024 back to 1022 and the whole
  // character is dropped.
  std::size_t end = max_message_bytes;
  // Step back over continuation bytes so that no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  message.resize(end);
  return message;
}

runtime::Task<platform::Verdict> verify_user(AppContext& app, std::string purpose) {
  Lock& lock = app.services.lock;
  // A second caller gets `cancelled` without a prompt and leaves the flag to the first.
  if (lock.verifying.exchange(true)) co_return platform::Verdict::cancelled;
  platform::UserVerifier& verifier = app.verifier;
  std::string message = verification_message(purpose);
  // The call that builds the awaitable stays outside the co_await: g++ 12 destroys the
  // arguments of a call inside a co_await expression twice.
  auto prompt = [&verifier, message] {
    try {
      return verifier.verify("Quarn", message);
    } catch (const std::exception&) {
      return platform::Verdict::failed;
    }
  };
  auto verdict_waiting = run_blocking(std::move(prompt), platform::Verdict::failed);
  platform::Verdict verdict = co_await std::move(verdict_waiting);
  {
    std::lock_guard guard(lock.background_mutex);
    // Cleared before `verifying` drops, so a mark set before or during the prompt is not counted
    // as an absence afterwards.
    lock.background_since.reset();
  }
  lock.verifying.store(false);
  co_return verdict;
}

std::optional<std::string> unlock_failure_text(platform::Verdict verdict, std::string_view account) {
  switch (verdict) {
    case platform::Verdict::wrong_credentials:
      if (account.empty()) return "Wrong password. Quarn stays locked.";
      return text::fill("Wrong password for the account {}. Quarn stays locked.", account);
    case platform::Verdict::failed:
      if (account.empty())
        return "Your password could not be checked: the system's sign-in check failed.";
      return text::fill(
          "The password of the account {} could not be checked: the system's sign-in check "
          "failed.",
          account);
    case platform::Verdict::verified:
    case platform::Verdict::cancelled:
      break;
  }
  return std::nullopt;
}

}  // namespace quarn::app
