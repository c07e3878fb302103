/*
 * Turns crontab text into what the page shows, in two steps: crontab_view parses the text once and
 * works out summary, user, next runs and deletable lines for each job, and crontab_listing_to_json
 * copies the result into JSON without further decisions. Neither talks to a server; the login
 * name, the current time and the zone are handed in.
 */
#include "core/modules/cron/crontab_view.hpp"

#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/schedule.hpp"

namespace quarn::cron {

namespace {

// Keeps an absent value apart from an empty one: absent becomes null, empty stays "".
json::Document optional_text(const std::optional<std::string>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}

}  // namespace

// Only a system file carries a user column, so job.user is consulted last; a file job without one
// is shown as root.
std::string job_runs_as(const Target& target, const CronJob& job, const std::string& me) {
  if (target.kind == Target::mine) return me;
  if (target.kind == Target::user) return target.value;
  return job.user.value_or("root");
}

CrontabListing crontab_view(const Target& target, std::string text, bool exists,
                            const std::string& me, Instant now, const CronZone& zone) {
  CrontabListing listing;
  const Crontab crontab = crontab_parse(text, target.system());
  listing.target = target;
  // A file is titled by its path, the others by their owner, such as "crontab of ann".
  listing.title = target.kind == Target::file ? target.value
                  : "crontab of " + (target.kind == Target::mine ? me : target.value);
  listing.exists = exists;
  for (auto& job : crontab_jobs(crontab)) {
    CrontabJob entry;
    // An expression that does not parse leaves the summary empty; the job is still listed.
    if (auto schedule = parse_schedule(job.expression)) entry.summary = describe_schedule(*schedule);
    entry.runs_as = job_runs_as(target, job, me);
    // A disabled job keeps its summary but gets no run times, since cron will not start it.
    if (job.enabled) entry.next = next_run_times(job.expression, 3, now, zone);
    for (auto index : crontab_job_lines(crontab, job.line))
      entry.delete_lines.push_back(crontab.lines[index]);
    // Must come last in the loop: the summary, user, run times and line lookup above all read
    // `job`, which is emptied here.
    entry.job = std::move(job);
    listing.jobs.push_back(std::move(entry));
  }
  listing.environment = crontab_env_vars(crontab);
  listing.unrecognised = crontab_unknown_lines(crontab).size();
  listing.text = std::move(text);
  return listing;
}

json::Document crontab_listing_to_json(const CrontabListing& listing) {
  json::Document out = json::Document::object();
  out["target"] = target_to_json(listing.target);
  out["title"] = listing.title;
  out["text"] = listing.text;
  out["exists"] = listing.exists;
  json::Document jobs = json::Document::array();
  for (const auto& entry : listing.jobs) {
    const auto& job = entry.job;
    json::Document j = json::Document::object();
    j["line"] = job.line;
    j["enabled"] = job.enabled;
    j["expression"] = job.expression;
    j["user"] = optional_text(job.user);
    j["command"] = job.command;
    j["label"] = optional_text(job.label);
    // Null says that the job has no label line, which a number such as 0 could not say clearly.
    j["labelLine"] = job.label_line ? json::Document(*job.label_line) : json::Document(nullptr);
    json::Document env = json::Document::array();
    // A list of name and value pairs rather than an object, so order and repeated names survive.
    for (const auto& [name, value] : job.environment) env.push_back(json::Document::array({name, value}));
    j["environment"] = std::move(env);
    j["summary"] = entry.summary;
    j["runsAs"] = entry.runs_as;
    j["next"] = next_runs_to_json(entry.next);
    j["deleteLines"] = entry.delete_lines;
    jobs.push_back(std::move(j));
  }
  out["jobs"] = std::move(jobs);
  json::Document env = json::Document::array();
  for (const auto& var : listing.environment) {
    json::Document v = json::Document::object();
    v["line"] = var.line;
    v["name"] = var.name;
    v["value"] = var.value;
    env.push_back(std::move(v));
  }
  out["environment"] = std::move(env);
  out["unrecognised"] = listing.unrecognised;
  return out;
}

}  // namespace quarn::cron
