// The quick actions' readers of server output on any text: none may crash, and what they answer
// must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/quick/cleanup.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/state.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::quick;
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& fields : quick_marker_lines(text))
    if (fields.size() < 2) std::abort();
  (void)to_json(parse_quick_state(text)).dump();
  const auto scan = parse_cleanup_scan(text, 7);
  if (scan.tmp_days != 7) std::abort();
  (void)to_json(scan).dump();
  return 0;
}
