// The site readers of the four web servers, the site dump, the certificate date readers and the
// OpenLiteSpeed main-configuration readers on any text, as the exec layer hands it on (valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/webservers/caddy_sites.hpp"
#include "core/modules/webservers/create_site.hpp"
#include "core/modules/webservers/ols_config.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "core/modules/webservers/site_listing.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::webservers;
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const EngineService service{"apache2", WebEngine::apache, PackageFamily::apt_get};
  const std::vector<SiteConfigFile> files = {{"/etc/x/main", true, "main", text}, {"/etc/x/site", false, "available", text}};
  for (auto engine : all_engines)
    for (const auto& site : read_engine_sites(engine, files, service))
      (void)quarn::json::write(listed_site_to_json(site), quarn::json::Layout::Compact);
  (void)parse_site_dump(text);
  (void)parse_cert_dates(text);
  for (auto edit : {BlockEdit::remove, BlockEdit::disable, BlockEdit::enable})
    for (const auto& block : parse_config_blocks(text)) (void)edit_caddy_block(text, block.header, 0, edit);
  // OpenLiteSpeed's main configuration: the read, the blocks and listeners, a deletion and the
  // choice of a listener for a new site.
  (void)ols_main_config_answer({"0\n@@CONTENT\n" + text, "", 0});
  const auto lines = split_config_lines(text);
  for (const auto& block : top_level_blocks(lines)) (void)ols_text_without_site(text, block.name);
  (void)ols_listeners(lines);
  const auto config = ols_config_lines(text);
  const NewSite site{WebEngine::ols, {"a.example"}, NewSiteKind::static_files, "/var/www/a", "", ""};
  (void)ols_main_config_with_site(config, site, "a.example", choose_ols_listener(config, WebDetection{}));
  return 0;
}
