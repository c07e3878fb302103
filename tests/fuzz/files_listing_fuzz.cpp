// The readers of the Files scripts' answers (the folder listing in both its forms, the
// capabilities probe and the file stat) on any bytes: none may crash, and what they read must be
// writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/modules/files/capabilities.hpp"
#include "core/modules/files/listing.hpp"
#include "core/modules/files/text_file.hpp"
#include "core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::files;
  // Remote output reaches the readers as text (the exec layer replaces invalid UTF-8).
  const std::string output =
      quarn::text::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto entries = parse_listing(output))
    for (const auto& entry : *entries) (void)to_json(entry).dump();
  (void)to_json(parse_capabilities(output)).dump();
  (void)parse_file_stat(output);
  (void)parse_decimal_i64(output);
  return 0;
}
