// The agent relay's rewrite of an agent's answer (any bytes: the agent is another program): an
// identities answer loses its certificate identities and stays well formed, a cut one becomes the
// failure answer, any other message passes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ssh/agent_relay.hpp"

namespace {

std::uint32_t u32(std::string_view bytes) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[0])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[3]));
}

bool take(std::string_view& rest, std::string_view& out) {
  if (rest.size() < 4 || u32(rest) > rest.size() - 4) return false;
  out = rest.substr(4, u32(rest));
  rest.remove_prefix(4 + out.size());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string rewritten = quarn::ssh::without_certificate_identities(message);
  if (message.empty() || message[0] != 12) {
    if (rewritten != message) std::abort();
    return 0;
  }
  if (rewritten == std::string_view("\x05", 1)) return 0;
  // An identities answer: its count, then exactly that many key blobs and comments, none a
  // certificate, and nothing after them.
  std::string_view rest(rewritten);
  if (rest.size() < 5 || rest[0] != 12) std::abort();
  rest.remove_prefix(1);
  std::uint32_t count = u32(rest);
  rest.remove_prefix(4);
  for (; count > 0; --count) {
    std::string_view blob, comment, type;
    if (!take(rest, blob) || !take(rest, comment)) std::abort();
    if (take(blob, type) && type.ends_with("-cert-v01@openssh.com")) std::abort();
  }
  if (!rest.empty()) std::abort();
  return 0;
}
