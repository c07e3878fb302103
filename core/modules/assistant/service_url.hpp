#pragma once
// Where the model requests go: the service's base address with "/v1/messages" appended. The key
// travels in a header of every request, so a plain http address is taken only for a loopback
// host (a local stand-in); any other address must be https.
#include <expected>
#include <string>

namespace quarn::assistant {

struct ServiceUrl {
  std::string url;
  bool plain_http = false;
};

// Fails with the sentence the page shows when the address cannot be used.
std::expected<ServiceUrl, std::string> messages_url(const std::string& base);

}  // namespace quarn::assistant
