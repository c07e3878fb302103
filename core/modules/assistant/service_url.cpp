/*
 * Checks the configured base address with libcurl's URL parser and derives the messages endpoint
 * from it. The parser only judges the address; the result is built from the trimmed text itself.
 */
#include "core/modules/assistant/service_url.hpp"

#include "core/modules/assistant/model_request.hpp"

#include <curl/curl.h>

#include <memory>

namespace quarn::assistant {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives an empty string both for a part that is absent and for one that cannot be read. The text
// is allocated by libcurl, so it is copied and then released with curl_free.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form only: libcurl has already normalised the address.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

std::expected<ServiceUrl, std::string> messages_url(const std::string& base) {
  std::string trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string refused = "The Anthropic API address is not usable: " + trimmed;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK)
    return std::unexpected(refused);
  std::string scheme = part(url.get(), CURLUPART_SCHEME);
  std::string host = part(url.get(), CURLUPART_HOST);
  if (host.empty() || !part(url.get(), CURLUPART_QUERY).empty() ||
      !part(url.get(), CURLUPART_FRAGMENT).empty() || !part(url.get(), CURLUPART_USER).empty())
    return std::unexpected(refused);
  bool plain = scheme == "http";
  if (plain && !loopback_host(host))
    return std::unexpected("The Anthropic API address must use https: " + trimmed);
  if (!plain && scheme != "https") return std::unexpected(refused);
  return ServiceUrl{trimmed + std::string(messages_path), plain};
}

}  // namespace quarn::assistant
