#pragma once
// The application lock: changing the state, the away-time rule on focus changes and the user
// verification behind unlocking.
#include "app/app_context.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/user_verifier.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::app {

// The only way the lock changes after start: emits "app-lock" and refreshes the tray, once per
// real change.
void set_app_locked(AppContext& app, bool locked);

// Focus lost: 300 ms later, when none of our windows is active, note the time.
void lock_focus_lost(AppContext& app);
// Focus gained: lock when the window was away at least the set time and the lock is wanted.
void lock_focus_gained(AppContext& app);

// "Confirm it's you to " + purpose + ".", cut to 1024 bytes on a character boundary.
std::string verification_message(std::string_view purpose);

// One verification; only one prompt at a time (a second call is cancelled at once).
runtime::Task<platform::Verdict> verify_user(AppContext& app, std::string purpose);

// What the lock screen says after a prompt that did not verify the user: which of a wrong
// password and a check that could not be made it was, naming the account. None for a cancel.
std::optional<std::string> unlock_failure_text(platform::Verdict verdict, std::string_view account);

}  // namespace quarn::app
