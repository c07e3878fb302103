// The PuTTY key reader on any text, without and with a passphrase.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/ppk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quarn::ssh::is_ppk_text(text);
  (void)quarn::ssh::ppk_to_openssh(text, std::nullopt);
  (void)quarn::ssh::ppk_to_openssh(text, std::string("passphrase"));
  return 0;
}
