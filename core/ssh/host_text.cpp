/*
 * Turns a server's free-text jump host setting into user, host and port, and finds which of the
 * usual private keys exist in the home folder. Blank settings and an unknown home give empty
 * results, not errors.
 */
#include "core/ssh/host_text.hpp"

#include "core/store/data_dir.hpp"
#include "core/store/server.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

std::optional<std::filesystem::path> home() {
  return store::home_dir(store::current_data_dir_environment());
}

}  // namespace

std::optional<JumpHost> parse_jump_host(const store::Server& server) {
  if (!server.jump_host) return std::nullopt;
  std::string_view written = text::trim_unicode(*server.jump_host);
  if (written.empty()) return std::nullopt;
  JumpHost out;
  std::string_view rest = written;
  if (auto at = written.rfind('@'); at != std::string_view::npos) {
    out.user = std::string(written.substr(0, at));
    rest = written.substr(at + 1);
  } else {
    out.user = server.username;
  }
  if (!rest.empty() && rest.front() == '[') {
    if (auto close = rest.find(']'); close != std::string_view::npos) {
      out.host = std::string(rest.substr(1, close - 1));
      auto after = rest.substr(close + 1);
      // "[::1]:2222" gives host "::1" and port 2222; when no readable port follows the bracket,
      // the default 22 stays.
      if (!after.empty() && after.front() == ':')
        if (auto p = text::parse_port_text(after.substr(1))) out.port = *p;
      return out;
    }
  }
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    auto before = rest.substr(0, colon);
    auto p = text::parse_port_text(rest.substr(colon + 1));
    // A second colon means a bare IPv6 address: in "fe80::1" the last "1" would parse as a port,
    // but "fe80:" before it holds a colon, so the whole text becomes the host.
    if (p && before.find(':') == std::string_view::npos) {
      out.host = std::string(before);
      out.port = *p;
      return out;
    }
  }
  out.host = std::string(rest);
  return out;
}

std::vector<std::filesystem::path> default_key_files() {
  std::vector<std::filesystem::path> out;
  auto h = home();
  if (!h) return out;
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    auto p = *h / ".ssh" / name;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing is still listed.
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) out.push_back(p);
  }
  return out;
}

}  // namespace quarn::ssh
