#pragma once
// The front end's build output as the program carries it: every file Brotli-compressed under its
// exact key ("/index.html", "/assets/index-<hash>.js", ...), and the script hashes that the pages'
// content security policy admits. The tables are generated when the program is built.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quarn::platform {

struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // bytes once decompressed
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> script_hashes;
};

struct FrontendAssets {
  std::span<const EmbeddedFile> files;
  // Source expressions ("'sha256-...'") added to the policy of every page.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_hashes;
  // The window's own script, run before the page's scripts; the global hash is its digest.
  std::string_view bootstrap_script;
};

// The file under exactly this key, or null ("index.html" and "/" are not keys).
const EmbeddedFile* find_asset(const FrontendAssets& assets, std::string_view key);

std::expected<std::string, std::string> decompress_asset(const EmbeddedFile& file);

// The Content-Type of a file, from its extension.
std::string_view mime_type_of(std::string_view key);

// The policy sent with a page: the configured directives, then a script-src naming the global
// hashes first and the page's own after them.
std::string page_content_security_policy(const FrontendAssets& assets, std::string_view key,
                                         std::string_view base_policy);

}  // namespace quarn::platform
