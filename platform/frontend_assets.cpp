/*
 * Looks up embedded files and prepares what is served with them: the unpacked bytes, the content
 * type and the security policy. Lookups are linear scans of the generated tables and return the
 * first match.
 */
#include "platform/frontend_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quarn::platform {

const EmbeddedFile* find_asset(const FrontendAssets& assets, std::string_view key) {
  auto it = std::ranges::find(assets.files, key, &EmbeddedFile::key);
  return it == assets.files.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room available and comes back as the bytes written, so a file shorter than its
  // recorded size is caught too.
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
    return std::unexpected("The built-in file " + std::string(file.key) + " is damaged.");
  }
  return out;
}

std::string_view mime_type_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  // Extensions are compared case-sensitively; a key with none of these falls through to the
  // generic type.
  for (auto [extension, type] : types) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string page_content_security_policy(const FrontendAssets& assets, std::string_view key,
                                         std::string_view base_policy) {
  std::string policy(base_policy);
  policy += "; script-src 'self'";
  // With one global hash H the text ends in "; script-src 'self' H"; a page without its own entry
  // gets nothing more.
  for (auto hash : assets.global_script_hashes) (policy += ' ') += hash;
  auto page = std::ranges::find(assets.page_hashes, key, &PageHashes::page);
  if (page != assets.page_hashes.end()) {
    for (auto hash : page->script_hashes) (policy += ' ') += hash;
  }
  return policy;
}

}  // namespace quarn::platform
