// The reader of an app backup file (a file the user picks, so any bytes at all): the envelope,
// a payload as it comes out of the seal, the base64 texts and the clean-up of the payload. None
// may crash; what they accept must be writable again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/backup_envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::store;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read_payload = [](Payload payload) {
    (void)payload_to_json(payload).dump();
    if (auto clean = sanitize_backup_payload(std::move(payload)))
      (void)payload_to_json(*clean).dump();
  };
  if (auto envelope = envelope_from_text(bytes)) {
    if (envelope->payload) read_payload(*envelope->payload);
    (void)envelope_to_text(*envelope);
    if (envelope->salt) (void)decode_base64_text(*envelope->salt);
    if (envelope->sealed) (void)decode_base64_text(*envelope->sealed);
  }
  if (auto payload = backup_payload_from_slice(bytes)) read_payload(std::move(*payload));
  if (auto decoded = decode_base64_text(bytes)) (void)encode_base64_text(*decoded);
  return 0;
}
