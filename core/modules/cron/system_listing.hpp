#pragma once
// The system's scheduled work besides the users' crontabs: /etc/crontab and /etc/cron.d, the
// periodic folders with what runs them (a crontab line or anacron), and the systemd timers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/text/base64_text.hpp"

namespace quarn::cron {

struct PeriodicScript {
  std::string path;
  std::string name;
  bool executable = false;
  bool ignored_name = false;  // run-parts skips names outside [A-Za-z0-9_-]
};

struct PeriodicFolder {
  std::string folder;
  std::vector<PeriodicScript> scripts;
  std::optional<std::string> expression;
  std::string note;
};

struct SystemTimer {
  std::string unit, description, activates, active, enabled, next, last, schedule;
};

struct SystemCronFile {
  std::string path;
  std::string text;
};

struct SystemCronListing {
  bool cron_d = false;
  std::vector<SystemCronFile> files;
  std::vector<PeriodicFolder> periodic;
  std::vector<SystemTimer> timers;
};

std::string_view system_cron_listing_script();
SystemCronListing parse_system_cron_listing(std::string_view output);

// Trimmed standard base64 as UTF-8 text; invalid base64 gives "".
inline std::string listing_base64_text(std::string_view text) { return text::base64_text(text); }

json::Document periodic_script_to_json(const PeriodicScript& script);
json::Document system_timer_to_json(const SystemTimer& timer);

}  // namespace quarn::cron
