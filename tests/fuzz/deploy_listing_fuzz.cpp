// The deploy listing reader on any script output, as the exec layer hands it on (valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/modules/deploy/listing.hpp"
#include "core/json/writer.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)quarn::json::write(
      quarn::deploy::deployments_to_json(quarn::deploy::parse_deploy_listing(text), true, {}),
      quarn::json::Layout::Compact);
  return 0;
}
