/*
 * Reads cron facts from a server into JSON replies or plain text, and works out what a run-now
 * task or a log follow will run without running it. The usual path is to ask whether the login can
 * sudo, fetch the host header where its user name, time zone or service unit is needed, then run
 * one remote command and parse its output. The sudo answer has three outcomes: an error ends the
 * flow, false either refuses the request or lets the command run without root, and true runs it as
 * root. Flows that return an expected hand failures back as text.
 */
#include "core/modules/cron/server_flows.hpp"

#include <algorithm>

#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/crontab_view.hpp"
#include "core/modules/cron/next_runs.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/system_listing.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

using std::chrono::seconds;

// The prefix has to end with a space, as the callers' texts do, because root_refusal is appended
// straight after it.
std::string refusal(std::string_view prefix) {
  return std::string(prefix) + std::string(root_refusal);
}

// The first `count` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size() && taken < count;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length, so valid text is never cut inside a character.
    // For "é" the lead byte 0xC3 is below 0xE0 and gives 2, so both bytes are copied and count as
    // one character.
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.append(text.substr(i, length));
    i += length;
    ++taken;
  }
  return out;
}

}  // namespace

runtime::Task<std::expected<json::Document, std::string>> read_system_overview(
    CronAccess access, store::Server server) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  auto facts = cron_host_header(access, server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  // The sudo answer is passed on, not demanded: a login without root still gets what the script
  // can list with its own rights.
  auto run = cron_run_on_server(access.sessions, server,
                                std::string(system_cron_listing_script()), seconds(30),
                                *privilege, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto listing = parse_system_cron_listing(output.stdout_text);
  // One instant and one zone serve the crontab files and the periodic folders alike, so the next
  // runs in a reply are counted from the same moment.
  const auto now = instant_now();
  const auto zone = cron_host_time_zone(*header);
  json::Document reply = json::Document::object();
  reply["cronD"] = listing.cron_d;
  json::Document files = json::Document::array();
  for (const auto& file : listing.files)
    files.push_back(crontab_listing_to_json(
        crontab_view({Target::file, file.path}, file.text, true, header->me, now, zone)));
  reply["files"] = std::move(files);
  json::Document periodic = json::Document::array();
  for (const auto& folder : listing.periodic) {
    json::Document f = json::Document::object();
    f["folder"] = folder.folder;
    json::Document scripts = json::Document::array();
    for (const auto& script : folder.scripts) scripts.push_back(periodic_script_to_json(script));
    f["scripts"] = std::move(scripts);
    f["expression"] = folder.expression ? json::Document(*folder.expression)
                                        : json::Document(nullptr);
    f["note"] = folder.note;
    // Stays null when the folder has no expression or when no coming run is found.
    f["next"] = nullptr;
    if (folder.expression) {
      auto runs = next_run_times(*folder.expression, 1, now, zone);
      if (!runs.empty()) f["next"] = next_run_to_json(runs.front());
    }
    periodic.push_back(std::move(f));
  }
  reply["periodic"] = std::move(periodic);
  json::Document timers = json::Document::array();
  for (const auto& timer : listing.timers) timers.push_back(system_timer_to_json(timer));
  reply["timers"] = std::move(timers);
  co_return reply;
}

runtime::Task<std::expected<json::Document, std::string>> read_crontab_owners(
    CronAccess access, store::Server server) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  // False is a refusal here, unlike in the system overview. Past this point root is certain, which
  // is why the command below is run with a plain true.
  if (!*privilege)
    co_return std::unexpected(refusal("Looking at other users' crontabs needs root. "));
  auto facts = cron_host_header(access, server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  auto run = cron_run_on_server(access.sessions, server, std::string(cron_users_script()),
                                seconds(20), true, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto owners = parse_cron_users(output.stdout_text, header->me);
  json::Document reply = json::Document::object();
  reply["withCrontab"] = owners.with_crontab;
  reply["others"] = owners.others;
  co_return reply;
}

bool plausible_user_name(std::string_view user) {
  // The empty test is needed because all_of holds for an empty range. Spelling out the ranges
  // keeps the result independent of the locale and makes the bytes of non-ASCII characters fail:
  // "web_1" passes, "josé" and "a b" do not.
  return !user.empty() && std::ranges::all_of(user, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '$' || c == '-' || c == '.' || c == '_';
  });
}

runtime::Task<bool> user_exists_on_server(CronAccess access, store::Server server,
                                          std::string user) {
  auto run = cron_run_on_server(access.sessions, std::move(server),
                                cron_user_exists_command(user), seconds(15), false, std::nullopt);
  auto output = co_await std::move(run);
  // Only the printed word decides; the exit code is not looked at. Trimming drops the line end, so
  // "OK" with a newline means yes, while empty or other output means no.
  co_return text::trim_unicode(output.stdout_text) == "OK";
}

runtime::Task<std::expected<std::string, std::string>> read_periodic_script(CronAccess access,
                                                                           store::Server server,
                                                                           std::string path) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  // Without sudo the read is still tried with the login's own rights, and a non-zero exit code
  // becomes the error. On success the output is returned as it came, untrimmed.
  auto run = cron_run_on_server(access.sessions, server, cron_script_read_command(path),
                                seconds(20), *privilege, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::move(output.stdout_text);
}

runtime::Task<std::expected<json::Document, std::string>> read_cron_log(CronAccess access,
                                                                        store::Server server) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  auto run = cron_run_on_server(access.sessions, server, std::string(cron_log_script()),
                                seconds(40), *privilege, std::nullopt);
  auto output = co_await std::move(run);
  // The marker decides success, not the exit code: output that holds it is parsed even if the
  // script ended non-zero, and output without it is an error even after exit code 0.
  if (output.stdout_text.find("@@SRC") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto log = parse_cron_log(output.stdout_text);
  json::Document reply = json::Document::object();
  reply["source"] = log.source;
  reply["entries"] = cron_log_entries_to_json(log.entries);
  co_return reply;
}

runtime::Task<std::expected<json::Document, std::string>> start_cron_service(
    CronAccess access, store::Server server) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  if (!*privilege) co_return std::unexpected(refusal("Starting services needs root. "));
  auto cached = cron_host_header(access, server, false);
  auto header = co_await std::move(cached);
  if (!header) co_return std::unexpected(header.error());
  // The unit name comes from the host header, so with an empty one there is nothing to start and
  // no start command is sent.
  if (header->service_unit.empty())
    co_return std::unexpected(std::string("No cron service unit was found."));
  const std::string unit = header->service_unit;
  auto run = cron_run_on_server(access.sessions, server, cron_start_service_command(unit),
                                seconds(60), true, std::nullopt);
  auto output = co_await std::move(run);
  // The header is fetched again, now with true, because the facts read before the start cannot
  // show its effect. This happens after a failed start too, and if this fetch fails, its error is
  // the one returned.
  auto fresh = cron_host_header(access, server, true);
  auto after = co_await std::move(fresh);
  if (!after) co_return std::unexpected(after.error());
  // Success takes both a zero exit code and a service now reported active. A non-zero code returns
  // the command's error text; a zero code with an inactive service falls through to the last
  // message.
  if (output.exit_code == 0 && after->service_active) {
    json::Document reply = cron_header_to_json(*after);
    co_return reply;
  }
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::unexpected(unit + " is still not active.");
}

runtime::Task<std::expected<TaskPlan, std::string>> plan_job_run(CronAccess access,
                                                                 store::Server server,
                                                                 Target target, std::string text,
                                                                 std::uint64_t line) {
  auto facts = cron_host_header(access, server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  // The jobs come from the text handed in, not from a new read of the server, so `line` must count
  // lines of that same text.
  const auto jobs = crontab_jobs(crontab_parse(text, target.system()));
  // `job` points into `jobs`, which lives in the coroutine frame and is never changed, so it stays
  // valid across the awaits below until the title is built.
  auto job = std::ranges::find(jobs, line, &CronJob::line);
  if (job == jobs.end())
    co_return std::unexpected(std::string("That job is no longer in the crontab."));
  const std::string runs_as = job_runs_as(target, *job, header->me);
  // The name reaches su and runuser as an argument: one that could read as an option is refused.
  if (runs_as != header->me && !valid_user_name(runs_as))
    co_return std::unexpected("\u201c" + runs_as + "\u201d is not a valid user name.");
  auto run = build_run_as_script(*job, runs_as, header->me);
  // The script builder says whether root is needed, and sudo is probed only then. A job that does
  // not need root can therefore be planned for a login without sudo.
  if (run.needs_root) {
    auto probe = ssh::session_manager_can_sudo(access.sessions, server);
    auto privilege = co_await std::move(probe);
    if (!privilege) co_return std::unexpected(privilege.error());
    if (!*privilege)
      co_return std::unexpected(refusal("Running a job as " + runs_as + " needs root. "));
  }
  // A labelled job is titled by its label, any other by the first 60 characters of its command.
  co_return TaskPlan{"Cron job: " + (job->label ? *job->label : first_chars(job->command, 60)),
                     std::move(run.script), run.needs_root};
}

runtime::Task<std::expected<TaskPlan, std::string>> plan_periodic_script_run(
    CronAccess access, store::Server server, std::string path) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  if (!*privilege) co_return std::unexpected(refusal("System cron scripts run as root. "));
  // "/etc/cron.daily/backup" gives "backup". Without a slash rfind returns npos, and adding 1
  // wraps to 0, which keeps the whole path.
  const std::string name = path.substr(path.rfind('/') + 1);
  co_return TaskPlan{"Cron script: " + name, build_run_script_command(path), true};
}

runtime::Task<std::expected<FollowPlan, std::string>> plan_cron_log_follow(CronAccess access,
                                                                           store::Server server,
                                                                           std::string source) {
  auto probe = ssh::session_manager_can_sudo(access.sessions, std::move(server));
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  // Lacking sudo is no refusal here: the follow command is the same, and only as_root turns false.
  co_return FollowPlan{cron_log_follow_command(source), *privilege};
}

}  // namespace quarn::cron
