// The database engine detection reader on any script output, as the exec layer hands it on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto detection = quarn::databases::parse_db_detection(text))
    (void)quarn::json::write(quarn::databases::db_detection_to_json(*detection), quarn::json::Layout::Compact);
  return 0;
}
