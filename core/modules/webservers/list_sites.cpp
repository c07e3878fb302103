/*
 * Collects the sites of the installed engines one script at a time, then looks up certificate
 * dates with one more script, and joins both in a single JSON answer. A script that cannot be run
 * ends the whole listing, while an incomplete dump only adds a line to errors and the other
 * engines go on.
 */
#include "core/modules/webservers/list_sites.hpp"

#include <algorithm>

#include "core/modules/webservers/site_listing.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

runtime::Task<std::expected<json::Document, std::string>> list_web_sites(WebDetection detection,
                                                                         ScriptRunner run) {
  using std::chrono::seconds;
  std::vector<Site> sites;
  std::vector<std::string> errors;
  for (auto engine : all_engines) {
    const auto status = detection.engines.find(engine);
    if (status == detection.engines.end() || !status->second.installed) continue;
    auto listing = run(site_listing_script(engine), seconds(40));
    auto output = co_await std::move(listing);
    if (!output) co_return std::unexpected(output.error());
    const auto dump = parse_site_dump(output->stdout_text);
    if (!dump.complete) {
      errors.push_back(ssh::fill("{}: {}", engine_title(engine), ssh::exec_output_error_text(*output)));
      continue;
    }
    for (auto& site : read_engine_sites(engine, dump.files, engine_service(detection, engine)))
      sites.push_back(std::move(site));
  }
  std::vector<std::string> keys;
  for (const auto& site : sites)
    if (site.tls)
      if (auto key = cert_key(site)) keys.push_back(std::move(*key));
  // Sorting brings equal keys together for unique, so a certificate shared by several sites is
  // probed once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::map<std::string, std::int64_t> dates;
  // Without certificate keys the second script is skipped and dates stays empty.
  if (!keys.empty()) {
    auto probe = run(cert_expiry_script(keys), seconds(30));
    auto output = co_await std::move(probe);
    if (!output) co_return std::unexpected(output.error());
    dates = parse_cert_dates(output->stdout_text);
  }
  co_return site_listing_to_json(sites, errors, dates);
}

}  // namespace quarn::webservers
