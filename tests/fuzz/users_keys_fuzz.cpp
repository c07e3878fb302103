// The authorized keys listing reader on any script output,
// as the exec layer hands it on (valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/modules/users/keys_listing.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)quarn::users::to_json(quarn::users::parse_keys_output(text)).dump();
  return 0;
}
