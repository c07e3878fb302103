// The readers of the runtime scan, the vendors' release lists, the PHP probes and the reference
// search on any text: none may crash, every answer is writable as JSON, every listed version
// passes the version check, and an override file built from a read ends with a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/runtimes/available.hpp"
#include "core/modules/runtimes/php_detail.hpp"
#include "core/modules/runtimes/php_overview.hpp"
#include "core/modules/runtimes/php_service.hpp"
#include "core/modules/runtimes/php_settings.hpp"
#include "core/modules/runtimes/refs.hpp"
#include "core/modules/runtimes/scan.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::runtimes;
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)to_json(parse_runtime_scan(text)).dump();
  for (const auto& [line, candidate] : php_overview_parse(text).available_lines)
    if (!matches_php_line(line)) std::abort();
  (void)to_json(php_overview_parse(text)).dump();
  (void)to_json(php_detail_parse("8.2", text)).dump();
  (void)to_json(parse_php_fpm_status(text)).dump();
  (void)to_json(parse_refs_find(text)).dump();
  const auto ini = parse_php_ini_output("fpm", text);
  (void)to_json(ini).dump();
  if (auto built = php_ini_build_override(ini, ini.values); built && !built->text.ends_with('\n')) std::abort();
  (void)to_json(parse_refs_rewrite(text)).dump();
  for (const auto& pool : parse_php_fpm_status(text).pools)
    if (pool.size() < 4) std::abort();
  for (RuntimeKind kind : {RuntimeKind::node, RuntimeKind::go, RuntimeKind::bun}) {
    auto available = parse_available(kind, text, size % 2 ? std::optional<std::string>("x64")
                                                           : std::nullopt);
    if (!available) continue;
    (void)to_json(*available).dump();
    for (const auto& v : available->versions)
      if (!matches_version(v)) std::abort();
  }
  return 0;
}
