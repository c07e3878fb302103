#pragma once
// The libcurl client shared by the update feed and the assistant: one handle per request, TLS
// checked against the system's CA store, or only against the CA file named by an environment
// variable when it is set (tests serve with a CA of their own). Nothing is ever printed by
// libcurl, so no header (the assistant's key travels in one) reaches a log.
#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn::net {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

struct HandleOptions {
  const char* protocols = "https";    // also the only ones a redirect may lead to
  const char* ca_file_variable = "";  // the environment variable naming the only trusted CA file
  bool follow_redirects = false;
};

// Null when libcurl cannot make a handle.
Curl make_handle(const std::string& url, const HandleOptions& options);

// libcurl's description of a failure: its error buffer, else the code's text.
std::string curl_failure(CURLcode code, const char* error_buffer);

struct Response {
  long status = 0;
  std::string body;
  bool body_complete = true;  // false when the transfer failed after the status arrived
};

struct PostFailure {
  bool no_client = false;  // the handle could not be made; else no response arrived
  std::string description;
};

// POSTs `body` with the headers, without following redirects and without failing on an HTTP
// error status: any status that arrives is the answer. `time_limit` covers the whole exchange.
std::expected<Response, PostFailure> post(const std::string& url, const HandleOptions& options,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          const std::string& body,
                                          std::chrono::milliseconds time_limit);

}  // namespace quarn::net
