// The site operations check the site they were sent before they look at the library's answer for
// the server: a refused site gets its own sentence even when the server is gone, a good one gets
// the missing server's sentence.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/modules/webservers/site_ops.hpp"
#include "tests/support/expected.hpp"

namespace quarn::webservers {
namespace {

constexpr const char* kGone = "This server is no longer in the library.";

using test::task_error;

TEST(WebSiteOperations, TheSiteIsCheckedBeforeTheMissingServer) {
  std::expected<WebHost, std::string> gone = std::unexpected(std::string(kGone));
  Site caddy_file;  // a Caddyfile line that is not a site block
  caddy_file.engine = WebEngine::caddy;
  caddy_file.path = "/etc/caddy/Caddyfile";
  Site caddy_block = caddy_file;
  caddy_block.block_header = "shop.example";
  Site nginx_site;
  nginx_site.path = "/etc/nginx/sites-available/shop";
  Site ols_site;
  ols_site.engine = WebEngine::ols;
  ols_site.name = "Shop";
  NewSite no_domain;
  NewSite good;
  good.domains = {"shop.example"};
  good.root = "/srv/shop";
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"switching a Caddy line off", [&] { return task_error(toggle_site(gone, caddy_file, false)); },
       "Not a Caddy site block."},
      {"deleting a Caddy line", [&] { return task_error(delete_site(gone, caddy_file)); },
       "Not a Caddy site block."},
      {"switching a Caddy block on", [&] { return task_error(toggle_site(gone, caddy_block, true)); },
       kGone},
      {"switching an nginx site on", [&] { return task_error(toggle_site(gone, nginx_site, true)); },
       kGone},
      {"deleting an nginx site", [&] { return task_error(delete_site(gone, nginx_site)); }, kGone},
      {"deleting an OpenLiteSpeed host", [&] { return task_error(delete_site(gone, ols_site)); }, kGone},
      {"a new site without a domain", [&] { return task_error(create_site(gone, no_domain)); },
       "Enter at least one domain."},
      {"a good new site", [&] { return task_error(create_site(gone, good)); }, kGone},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.error) << c.what;
}

}  // namespace
}  // namespace quarn::webservers
