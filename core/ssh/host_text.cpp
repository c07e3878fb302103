#include "core/ssh/host_text.hpp"

#include <uuid/uuid.h>

#include "core/ssh/script_text.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {
namespace {

std::optional<std::filesystem::path> home() {
  return store::home_dir(store::current_data_dir_environment());
}

}  // namespace

bool is_valid_host_or_user(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char32_t cp : code_points(text))
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || is_unicode_space(cp)) return false;
  return true;
}

std::string expand_tilde(std::string_view path) {
  if (path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\'))
    return std::string(path);
  auto h = home();
  if (!h) return std::string(path);
  return (*h / std::filesystem::path(std::string(path.substr(2)))).string();
}

std::optional<JumpHost> parse_jump_host(const store::Server& server) {
  if (!server.jump_host) return std::nullopt;
  std::string_view text = trim_unicode(*server.jump_host);
  if (text.empty()) return std::nullopt;
  JumpHost out;
  std::string_view rest = text;
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    out.user = std::string(text.substr(0, at));
    rest = text.substr(at + 1);
  } else {
    out.user = server.username;
  }
  if (!rest.empty() && rest.front() == '[') {
    if (auto close = rest.find(']'); close != std::string_view::npos) {
      out.host = std::string(rest.substr(1, close - 1));
      auto after = rest.substr(close + 1);
      if (!after.empty() && after.front() == ':')
        if (auto p = parse_port_text(after.substr(1))) out.port = *p;
      return out;
    }
  }
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    auto before = rest.substr(0, colon);
    auto p = parse_port_text(rest.substr(colon + 1));
    if (p && before.find(':') == std::string_view::npos) {
      out.host = std::string(before);
      out.port = *p;
      return out;
    }
  }
  out.host = std::string(rest);
  return out;
}

std::string new_id_text() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::vector<std::filesystem::path> default_key_files() {
  std::vector<std::filesystem::path> out;
  auto h = home();
  if (!h) return out;
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    auto p = *h / ".ssh" / name;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) out.push_back(p);
  }
  return out;
}

std::optional<uint16_t> parse_port_text(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace quarn::ssh
