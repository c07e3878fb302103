// The SSH client configuration reader on any text: blocks, then the host list and its JSON form.
// Includes are not followed (no base folder), so the input is the whole configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/modules/ssh_config/ssh_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::ssh_config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SshConfigBlock> blocks;
  parse_ssh_config_file(text, blocks, std::nullopt, 0);
  for (const auto& host : list_hosts(blocks)) (void)to_json(host).dump();
  return 0;
}
