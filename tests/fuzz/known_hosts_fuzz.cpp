// The trust file's readers on any text: the lookup of a server's key in it, the rewrite without
// a host, and the check of a line the page sends to be trusted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/modules/servers/known_hosts_trust.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/fuzz/scratch.hpp"

namespace {

// The ed25519 key blob of a test host: string "ssh-ed25519", then 32 key bytes.
quarn::ssh::HostKey test_key() {
  std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
  blob.append(32, '\x42');
  return {blob};
}

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path = quarn::fuzz::scratch_folder("known-hosts") / "known_hosts";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string field = ssh::known_hosts_host_field("127.0.0.1", 2222);
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  (void)ssh::lookup_host_key(scratch_file(), field, test_key());

  // No line of the rewritten file names the host any more, and it ends with a line feed.
  const std::string without = servers::known_hosts_without(text, field);
  std::string_view rest = without;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.find(' ') == std::string_view::npos) continue;
    std::string_view hosts = line.substr(0, line.find(' '));
    while (true) {
      const auto comma = hosts.find(',');
      if (ssh::host_pattern_matches(hosts.substr(0, comma), field)) std::abort();
      if (comma == std::string_view::npos) break;
      hosts.remove_prefix(comma + 1);
    }
  }
  if (!without.empty() && without.back() != '\n') std::abort();

  if (servers::check_trusted_line(text, field)) {
    // A line admitted to the trust file is one line of this host alone.
    if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos)
      std::abort();
  }
  return 0;
}
