#pragma once
// The update feed's HTTPS client (libcurl). Only https addresses are fetched, also across
// redirects. The system's CA store is trusted, or only the CA file in QUARN_UPDATE_CA_FILE when
// that is set (tests serve the feed with a CA of their own).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarn::update {

std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                   std::chrono::seconds time_limit);

struct DownloadProgress {
  // Called once the response starts, with its length when the server sent one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

// Writes the body to `target` (created, never an existing file).
std::expected<void, std::string> download_file(const std::string& url,
                                               const std::filesystem::path& target,
                                               const DownloadProgress& progress);

}  // namespace quarn::update
