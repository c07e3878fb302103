#pragma once
// A sealed backup made by hand from a payload, so that tests can give the reader files that no
// export of this program writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/store/backup_crypto.hpp"
#include "core/store/backup_envelope.hpp"

namespace quarn::test {

inline std::string sealed_backup_text(const store::Payload& payload, std::string_view password,
                                      std::optional<std::uint32_t> iterations = std::nullopt) {
  const std::string salt(16, 's');
  const std::string nonce(12, 'n');
  auto sealed = store::seal_backup(password, salt, iterations.value_or(store::backup_iterations),
                                   nonce, ::quarn::json::write(store::payload_to_json(payload),
                                                      ::quarn::json::Layout::Compact));
  store::Envelope envelope{std::string(store::backup_format),
                           1,
                           "2026-01-01T00:00:00Z",
                           true,
                           iterations,
                           store::encode_base64_text(salt),
                           store::encode_base64_text(sealed.value_or(""))};
  return store::envelope_to_text(envelope);
}

}  // namespace quarn::test
