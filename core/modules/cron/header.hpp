#pragma once
// The cron host facts of one server: systemd and the cron unit, the crontab command, the login
// user, the time zone and the server's clock, read from one probe script.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::cron {

struct CronHeader {
  bool has_systemd = false;
  std::string service_unit;
  bool service_active = false;
  bool service_enabled = false;
  bool crontab_installed = false;
  std::string me;
  std::string zone;  // empty unless the named zone agrees with the server's clock now
  std::string zone_label;
  std::int32_t offset_seconds = 0;
  std::int64_t server_epoch = 0;
};

std::string_view cron_probe_script();

// Reads the probe's marker lines; `username` stands in for a missing login name. The caller has
// checked that the output holds "@@TIME".
CronHeader parse_cron_probe(std::string_view output, std::string_view username);

// "+0530" gives 19800; anything but a sign and four digits gives 0.
std::int32_t parse_offset_text(std::string_view text);

json::Document cron_header_to_json(const CronHeader& header);

}  // namespace quarn::cron
