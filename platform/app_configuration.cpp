#include "platform/app_configuration.hpp"

namespace quarn::platform {

const AppConfiguration& app_configuration() {
  // The page talks to the back end through the web view's message handler, which no policy
  // governs, so "connect-src" admits nothing at all: no fetch, socket or beacon leaves the page.
  static constexpr AppConfiguration configuration{
      .product_name = "Quarn",
      .version = QUARN_VERSION,
      .identifier = "com.quarn.app",
      .main_window = {.label = "main",
                      .page = "index.html",
                      .title = "Quarn",
                      .width = 1280,
                      .height = 820,
                      .min_width = 960,
                      .min_height = 600},
      .content_security_policy =
          "default-src 'self'; img-src 'self' data:; style-src 'self' "
          "'unsafe-inline'; font-src 'self' data:; connect-src 'none'",
      .deep_link_scheme = "quarn",
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"},
  };
  return configuration;
}

const PackageDetails& package_details() {
  static constexpr PackageDetails details{
      .name = "Quarn",
      .version = {0, 8, 3},
      .authors = "The Quarn developers",
      .description = "Run Linux servers over SSH",
      .package_name = "quarn",
  };
  return details;
}

}  // namespace quarn::platform
