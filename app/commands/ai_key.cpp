/*
 * Saves, removes and looks for the assistant's API key in the credential store, replying only with
 * null or whether a key exists.
 */
#include "app/commands/ai_key.hpp"

#include "app/commands/library_state.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> ai_key_set(ipc::Call& call) {
  auto key = call.args().optional_text("key");
  if (!key) co_return std::unexpected(key.error());
  std::optional<std::string> value;
  // An absent key and one of blanks alone both leave value empty, which removes the stored key; "
  // abc " is stored as "abc".
  if (*key) {
    auto trimmed = text::trim_unicode(**key);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  auto stored = secrets::secret_set_kind(credentials(call), secrets::SecretKind::password,
                                         ai_key_owner, value);
  if (!stored) co_return std::unexpected(stored.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> ai_key_saved(ipc::Call& call) {
  co_return secrets::secret_get_kind(credentials(call), secrets::SecretKind::password, ai_key_owner)
      .has_value();
}

}  // namespace quarn::app
