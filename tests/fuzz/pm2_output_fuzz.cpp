// The readers of PM2 discovery output and "pm2 jlist" on any text: none may crash, and what they
// answer must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/pm2/discovery.hpp"
#include "core/modules/pm2/process_list.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::pm2;
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto discovery = parse_pm2_discovery(text, "root");
  if (discovery.owners.empty()) std::abort();  // the login user is always an owner
  (void)discover_reply_json(discovery, false).dump();
  quarn::ssh::ExecOutput out;
  out.stdout_text = text;
  out.exit_code = size % 2 ? 0 : 1;
  if (auto list = parse_pm2_list(out)) {
    (void)to_json(*list).dump();
    if (list->grouped.size() > list->apps.size()) std::abort();
  }
  return 0;
}
