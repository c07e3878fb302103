#pragma once
// The application lock: changing the state, the away-time rule on focus changes and the user
// verification behind unlocking.
#include "app/app_context.hpp"
#include "core/runtime/runtime.hpp"

#include <chrono>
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

// One verification; only one prompt at a time (a second call answers false at once).
runtime::Task<bool> verify_user(AppContext& app, std::string purpose);

}  // namespace quarn::app
