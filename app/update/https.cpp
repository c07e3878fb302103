/*
 * Fetches text into memory and files to disk over one common libcurl set-up, and turns transfer
 * errors into sentences for the user. Each request makes its own handle, points a write callback
 * at a local target and blocks in curl_easy_perform until the transfer ends; the callback runs
 * inside that call. A callback reports failure through its return value, which libcurl turns into
 * the result code that failure() then puts into words.
 */
#include "app/update/https.hpp"

#include "app/net/https_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace quarn::update {

namespace {

using net::Curl;

// The handle can come back empty, so callers check it before setting anything more on it.
Curl make_curl(const std::string& url) {
  Curl curl = net::make_handle(url, {.protocols = "https",
                                     .ca_file_variable = "QUARN_UPDATE_CA_FILE",
                                     .follow_redirects = true});
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Without this an error page, say for a 404, would arrive as the body and the transfer would
  // count as a success.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quarn updater");
  return curl;
}

// What went wrong, in the user's words: only a failure to connect means the server was not
// reached; an answer that is an error, or a body that breaks off, says so. `what` names what was
// asked for ("the update feed", "the update").
std::string failure(CURL* curl, CURLcode code, const char* detail, std::string_view what,
                    std::uint64_t received = 0) {
  const std::string reason = net::curl_failure(code, detail);
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return "The update server answered HTTP " + std::to_string(status) +
             (status == 404 ? " (not found)" : "") + " for " + std::string(what) + ".";
    }
    case CURLE_PARTIAL_FILE: {
      // A negative length means the server announced none: the sentence then says "700 of its
      // bytes arrived" instead of "700 of 1000 bytes arrived".
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      return "The download of " + std::string(what) + " was cut short: " +
             std::to_string(received) + " of " +
             (length >= 0 ? std::to_string(length) : std::string("its")) + " bytes arrived.";
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "The update server stopped sending " + std::string(what) + ": " + reason;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return "The download of " + std::string(what) + " failed: " + reason;
    default:
      return "The update server could not be reached: " + reason;
  }
}

// libcurl takes a return value other than the size it handed over as a failed write, so the full
// size is answered.
size_t append_text(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Borrows what it refers to: the descriptor, the progress callbacks and the handle must outlast
// the transfer, and download_file closes the descriptor.
struct Sink {
  int fd;
  const DownloadProgress& progress;
  CURL* curl;
  bool started = false;
  std::uint64_t received = 0;
};

size_t write_file(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  // The length is known only once the headers are in, so it is asked for at the first body chunk.
  // `started` is therefore called before the first `chunk`.
  if (!sink->started) {
    sink->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink->progress.started)
      sink->progress.started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  size_t total = size * count;
  size_t done = 0;
  // A write may take fewer bytes than asked: if 4096 of 16384 go through, the next round writes
  // the remaining 12288 from data + 4096. Returning 0 for a chunk that is not empty makes libcurl
  // stop with CURLE_WRITE_ERROR.
  while (done < total) {
    ssize_t n = ::write(sink->fd, data + done, total - done);
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  sink->received += total;
  if (sink->progress.chunk) sink->progress.chunk(total);
  return total;
}

}  // namespace

std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                   std::chrono::seconds time_limit) {
  Curl curl = make_curl(url);
  if (!curl) return std::unexpected("The update check could not start.");
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // The limit covers the whole transfer, connecting and redirects included; libcurl reads zero as
  // no limit.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(time_limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK)
    return std::unexpected(failure(curl.get(), code, error, "the update feed", body.size()));
  return body;
}

std::expected<void, std::string> download_file(const std::string& url,
                                               const std::filesystem::path& target,
                                               const DownloadProgress& progress) {
  Curl curl = make_curl(url);
  if (!curl) return std::unexpected("The download could not start.");
  // O_EXCL refuses a path that already exists. A failed transfer leaves what was written at
  // `target`, so the caller has to remove it before trying the same path again.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("The update could not be saved for installing.");
  Sink sink{fd, progress, curl.get()};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // A stalled download fails instead of hanging: less than 1 KiB/s for a minute.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  // No limit on the total time is set here, so a slow but steady download can run to its end.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(curl.get());
  // Closed before the transfer's result is looked at, so the descriptor is released on failure
  // too. A failed close counts as a failed save, because a delayed write error can first show up
  // there.
  bool closed = ::close(fd) == 0;
  if (code != CURLE_OK)
    return std::unexpected(failure(curl.get(), code, error, "the update", sink.received));
  if (!closed) return std::unexpected("The update could not be saved for installing.");
  return {};
}

}  // namespace quarn::update
