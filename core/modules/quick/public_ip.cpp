/*
 * Builds the command by which a server asks an echo service for its own address, and filters what
 * goes in and what comes out. An environment variable may supply the URL, but it has to pass the
 * character check first. The caller runs the command and hands its output to the reader.
 */
#include "core/modules/quick/public_ip.hpp"

#include <cstdlib>

#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

bool is_safe_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  if (rest.empty() || rest.front() == '/' || url.size() > 2048) return false;
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~:/?=&%+[]").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string public_ip_url() {
  const char* custom = std::getenv("QUARN_PUBLIC_IP_URL");
  if (custom && is_safe_url(custom)) return custom;
  return std::string(kPublicIpDefaultUrl);
}

std::string public_ip_command(std::string_view url) {
  const auto q = ssh::shell_single_quote(url);
  // With -f curl exits non-zero on an HTTP error status, so wget then gets a try too.
  return "curl -fsS -m 5 " + q + " 2>/dev/null || wget -qO- -T 5 " + q + " 2>/dev/null";
}

std::optional<std::string> read_public_ip(std::string_view output) {
  const auto text = trim(output);
  if (text.empty() || text.size() > 45) return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == '.' || c == ':';
    if (!ok) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace quarn::quick
