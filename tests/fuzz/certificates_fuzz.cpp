// The certificate list and usage readers on any script output, as the exec layer hands it on
// (valid UTF-8), and the date reader on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/certificates/certificates.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)quarn::json::write(quarn::certificates::certificate_list_to_json(quarn::certificates::parse_certificate_list(text)),
                           quarn::json::Layout::Compact);
  (void)quarn::json::write(
      quarn::certificates::certificate_uses_to_json(quarn::certificates::parse_certificate_uses(text)),
      quarn::json::Layout::Compact);
  (void)quarn::certificates::read_certificate_date(text);
  return 0;
}
