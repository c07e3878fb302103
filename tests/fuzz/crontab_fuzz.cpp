// The crontab model, the page's view of it and its edits on any text: the queries never fail, and
// every edit other than a raw one leaves a text that ends with a line feed or is empty, whose
// untouched lines survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/crontab_edit.hpp"
#include "core/modules/cron/crontab_view.hpp"
#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/next_runs.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::cron;
  if (size == 0) return 0;
  const bool system = data[0] & 1;
  const auto op = static_cast<Edit::Op>(data[0] % 9);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Crontab crontab = crontab_parse(text, system);
  const auto jobs = crontab_jobs(crontab);
  for (const auto& job : jobs) {
    if (job.line >= crontab.lines.size()) std::abort();
    auto schedule = parse_schedule(job.expression);
    if (!schedule) std::abort();
    (void)describe_schedule(*schedule);
  }
  (void)crontab_env_vars(crontab);
  // What the page gets of the crontab as the server gave it (read through the exec layer, so
  // with invalid UTF-8 replaced): every job with its next runs.
  const std::string read = quarn::ssh::lossy_utf8_text(text);
  const Target target{system ? Target::file : Target::mine, system ? "/etc/crontab" : ""};
  const CronZone zone{CronZone::fixed, 19800, nullptr};
  const auto view = crontab_view(target, read, true, "login", {1797543444, 0}, zone);
  if (view.jobs.size() != crontab_jobs(crontab_parse(read, system)).size()) std::abort();
  (void)crontab_listing_to_json(view).dump();
  (void)crontab_unknown_lines(crontab);
  Edit edit;
  edit.op = op;
  edit.line = size % (crontab.lines.size() + 2);
  edit.enabled = data[0] & 2;
  edit.expression = "*/5 * * * *";
  edit.command = "true";
  edit.name = "X";
  edit.value = std::string(text.substr(0, 8));
  edit.text = std::string(text);
  const std::string next = crontab_apply_edit(text, system, edit);
  if (op != Edit::raw && !next.empty() && next.back() != '\n') std::abort();
  (void)crontab_suspect_lines(text, next, system);
  auto schedule = parse_schedule(text.substr(0, 64));
  if (schedule) {
    (void)describe_schedule(*schedule);
    (void)next_run_times(schedule->expression, 2, {0, 0}, CronZone{});
  }
  return 0;
}
