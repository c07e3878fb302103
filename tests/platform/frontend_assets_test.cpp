/*
 * Tests the lookup, decompression, content policy and MIME type of the files built into the
 * program. A small hand-made set stands in for the real one: find_asset picks an entry by key, and
 * decompress_asset unpacks it and compares the result with the recorded size. The policy is put
 * together from hashes shared by all pages and those of one page.
 */
#include "platform/frontend_assets.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quarn::platform {
namespace {

// "<p>hi</p>" as the build compresses it.
constexpr std::array<std::uint8_t, 13> page_br = {15,  4,  128, 60,  112, 62, 104,
                                                  105, 60, 47,  112, 62,  3};
// Not a valid compressed stream, so unpacking itself fails.
constexpr std::array<std::uint8_t, 3> garbage = {1, 2, 3};

// The last number is the size expected after unpacking. page_br yields 9 bytes, so the first entry
// fits, while the third, claiming 5, unpacks well but must still be refused.
const std::array<EmbeddedFile, 3> files = {{
    {"/index.html", page_br, 9},
    {"/assets/broken.js", garbage, 10},
    {"/assets/short.css", page_br, 5},
}};
constexpr std::array<std::string_view, 1> global = {"'sha256-global'"};
constexpr std::array<std::string_view, 1> own = {"'sha256-own'"};
const std::array<PageHashes, 2> pages = {{{"/index.html", {}}, {"/other.html", own}}};
const FrontendAssets assets{files, global, pages, "window.x = 1;"};

TEST(FrontendAssets, ServesFilesByTheirExactKeyDecompressed) {
  const auto* page = find_asset(assets, "/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(decompress_asset(*page).value(), "<p>hi</p>");
  // Keys are compared as they are: no leading slash is added, "/" does not lead to the index page,
  // and case counts.
  for (auto missing : {"index.html", "/", "", "/index.html/", "/INDEX.HTML"}) {
    EXPECT_EQ(find_asset(assets, missing), nullptr) << missing;
  }
}

TEST(FrontendAssets, RefusesDamagedOrMissizedData) {
  EXPECT_EQ(decompress_asset(files[1]).error(), "The built-in file /assets/broken.js is damaged.");
  EXPECT_FALSE(decompress_asset(files[2]).has_value());
}

TEST(FrontendAssets, PolicyAddsGlobalHashesBeforeThePagesOwn) {
  // A script-src directive replaces default-src for scripts, so 'self' has to be repeated in it or
  // the page's own script files would be blocked.
  EXPECT_EQ(page_content_security_policy(assets, "/index.html", "default-src 'self'"),
            "default-src 'self'; script-src 'self' 'sha256-global'");
  // "/other.html" has hashes but no entry among the files; the policy depends on the hashes alone.
  EXPECT_EQ(page_content_security_policy(assets, "/other.html", "default-src 'self'"),
            "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-own'");
}

TEST(FrontendAssets, MimeTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbC12345.js", "text/javascript"},
      {"/assets/index-AbC12345.css", "text/css"},
      {"/assets/app-icon-AbC12345.png", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/blob", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(mime_type_of(key), type) << key;
}

}  // namespace
}  // namespace quarn::platform
