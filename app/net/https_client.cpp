/*
 * Builds libcurl easy handles with common limits on protocols, redirects and trust, and runs
 * blocking POST requests on them. make_handle can be used alone for other requests; post adds the
 * headers, body, time limit and a sink that collects the answer. Handle and header list are owned
 * by smart pointers, so every early return frees them.
 */
#include "app/net/https_client.hpp"

#include <cstdlib>
#include <mutex>

namespace quarn::net {

namespace {

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl takes any return value other than the number of bytes offered as a write error and
// aborts the transfer.
size_t append_text(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

Curl make_handle(const std::string& url, const HandleOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Curl curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // Keeps libcurl from using signals for its timeouts, which would not be safe with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // A variable that is set but empty counts as unset. Clearing CAPATH stops a default certificate
  // directory from being trusted beside the named file.
  if (const char* ca = std::getenv(options.ca_file_variable); ca && *ca) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  return curl;
}

std::string curl_failure(CURLcode code, const char* error_buffer) {
  return *error_buffer ? error_buffer : curl_easy_strerror(code);
}

std::expected<Response, PostFailure> post(
    const std::string& url, const HandleOptions& options,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
    std::chrono::milliseconds time_limit) {
  Curl curl = make_handle(url, options);
  if (!curl) return std::unexpected(PostFailure{true, "The HTTPS client could not be created."});
  std::unique_ptr<curl_slist, HeaderListDeleter> list;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return std::unexpected(PostFailure{true, "The HTTPS client could not be created."});
    // Appending to a non-empty list returns the same head, so the old pointer must be released
    // first: reset alone would free the very list it is to keep. On failure the old list is still
    // owned and freed.
    list.release();
    list.reset(grown);
  }
  // libcurl 7.88 holds back a body over 1 KiB for a "100 Continue" that plain servers never send.
  if (curl_slist* grown = curl_slist_append(list.get(), "Expect:")) {
    list.release();
    list.reset(grown);
  }
  Response response;
  // Zeroed because curl_failure reads an empty buffer as "no detail" and falls back to the code's
  // text.
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // libcurl does not copy these bytes, so the body has to outlive the transfer; the explicit size
  // lets it contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_text);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    // Status 0 means no response arrived. If a 200 came and the time ran out during the body, the
    // caller gets status 200, the part received and body_complete false.
    if (response.status == 0) return std::unexpected(PostFailure{false, curl_failure(code, error)});
    response.body_complete = false;
  }
  return response;
}

}  // namespace quarn::net
