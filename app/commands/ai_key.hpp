#pragma once
// The assistant's API key in the credential store: save or remove it, and tell whether one is
// saved. The key itself never goes back to the page.
#include "app/ipc/command.hpp"
#include "core/secrets/credential_store.hpp"

namespace quarn::app {

// The credential owner of the key; its kind is "password".
inline constexpr std::string_view ai_key_owner = secrets::assistant_key_owner;

runtime::Task<ipc::CommandReply> ai_key_set(ipc::Call& call);
runtime::Task<ipc::CommandReply> ai_key_saved(ipc::Call& call);

}  // namespace quarn::app
