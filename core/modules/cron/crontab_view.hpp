#pragma once
// What the page shows of one crontab: its text, its jobs with their summary, user, next runs and
// the lines a delete removes, its assignments and how many lines cron would not understand.
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/next_runs.hpp"
#include "core/modules/cron/target.hpp"

namespace quarn::cron {

struct CrontabJob {
  CronJob job;
  std::string summary;
  std::string runs_as;
  std::vector<NextRun> next;
  std::vector<std::string> delete_lines;
};

struct CrontabListing {
  Target target;
  std::string title;
  std::string text;
  bool exists = false;
  std::vector<CrontabJob> jobs;
  std::vector<CrontabEnvVar> environment;
  std::size_t unrecognised = 0;
};

// The user a job runs as: the login for mine, the target's user, or a file line's user column.
std::string job_runs_as(const Target& target, const CronJob& job, const std::string& me);

CrontabListing crontab_view(const Target& target, std::string text, bool exists,
                            const std::string& me, Instant now, const CronZone& zone);
json::Document crontab_listing_to_json(const CrontabListing& listing);

}  // namespace quarn::cron
