// The quick actions' readers of server output on any text: none may crash, and what they answer
// must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/quick/cleanup.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/power.hpp"
#include "core/modules/quick/public_ip.hpp"
#include "core/modules/quick/ssh_flows.hpp"
#include "core/modules/quick/time_host.hpp"
#include "core/modules/quick/updates.hpp"
#include "core/modules/quick/state.hpp"
#include "core/ssh/script_text.hpp"

// Turns the input into one text and hands it to each quick action reader in turn, independently of
// the others. Beyond surviving the call, several results are checked against a rule, and a broken
// one aborts so that the fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::quick;
  // The input has no terminating zero, so its length is passed along.
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& fields : quick_marker_lines(text))
    if (fields.size() < 2) std::abort();
  (void)to_json(parse_quick_state(text)).dump();
  // The 7 must come back unchanged, whatever the text says.
  const auto scan = parse_cleanup_scan(text, 7);
  if (scan.tmp_days != 7) std::abort();
  (void)to_json(scan).dump();
  const auto updates = parse_updates_list(text);
  // Recounts the flagged packages: two flagged out of three must give a security_count of 2.
  std::uint32_t security = 0;
  for (const auto& p : updates.packages) security += p.security ? 1 : 0;
  if (security != updates.security_count) std::abort();
  (void)to_json(updates).dump();
  for (const auto& ban : ban_lines(text))
    if (ban.jail.find_first_of("|\n") != std::string::npos || ban.ip.find_first_of("|\n") != std::string::npos) std::abort();
  (void)to_json(ban_lines(text)).dump();
  for (const auto& zone : parse_zone_list(text))
    if (zone.empty()) std::abort();
  // Reading no address is fine; one that is read must have 1 to 45 bytes.
  if (auto address = read_public_ip(text); address && (address->empty() || address->size() > 45)) std::abort();
  (void)read_boot_probe({text, "", 0});
  (void)marker_fields(text, "CUR");
  return 0;
}
