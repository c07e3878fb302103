// The check of pasted public keys on any text: a kept line never holds a line break.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/modules/users/key_lines.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  auto lines = quarn::users::parse_authorized_key_lines(text);
  if (lines)
    for (const auto& line : *lines)
      if (line.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
