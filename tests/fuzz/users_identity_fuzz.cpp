// The login identity probe's reader on any script output, as the exec layer hands it on (valid
// UTF-8): the fields it keeps are single lines, and a tty never keeps a "/dev/" prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/users/identity.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto id = quarn::users::parse_identity(text, "saved");
  for (const auto* field : {&id.user, &id.session_id, &id.tty, &id.from})
    if (field->find('\n') != std::string::npos) std::abort();
  if (id.tty.find("/dev/") != std::string::npos) std::abort();
  (void)quarn::users::to_json(id).dump();
  return 0;
}
