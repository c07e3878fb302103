#include "app/commands/cron.hpp"

#include <algorithm>

#include "app/commands/cron_access.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/crontab_edit.hpp"
#include "core/modules/cron/crontab_view.hpp"
#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/simple_schedule.hpp"
#include "core/modules/cron/system_listing.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

namespace {

using cron::Target;
using std::chrono::seconds;

std::string refusal(std::string_view prefix) { return std::string(prefix) + std::string(cron::root_refusal); }

std::expected<Target, std::string> target_arg(ipc::Call& call) {
  return call.args().record<Target>("target", [](const json::Document& v) {
    return cron::target_from_json(v);
  });
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool missing_crontab(const ssh::ExecOutput& output) {
  const std::string err = lower(output.stderr_text);
  return err.find("no crontab for") != std::string::npos ||
         err.find("can't open") != std::string::npos ||
         err.find("no such file") != std::string::npos;
}

bool not_setuid(const ssh::ExecOutput& output) {
  return output.exit_code != 0 && output.stderr_text.find("must be suid") != std::string::npos;
}

// The crontab text of a target and whether it exists, or the failure.
runtime::Task<std::expected<cron::ReadOutcome, std::string>> crontab_read_text(
    std::shared_ptr<ssh::Session> session, std::string login, Target target) {
  ssh::ExecOutput output;
  const std::string command = cron::crontab_read_command(target);
  if (target.kind == Target::mine) {
    auto run = ssh::ssh_exec_collect(*session, command, std::nullopt, seconds(20), false);
    output = co_await std::move(run);
    if (not_setuid(output)) {
      auto probe = ssh::ssh_probe_privilege(*session);
      const auto mode = co_await std::move(probe);
      if (mode != ssh::SudoMode::unavailable) {
        auto again = ssh::ssh_exec_collect(*session, cron::crontab_read_as_root_command(login),
                                           std::nullopt, seconds(20), true);
        output = co_await std::move(again);
      }
    }
  } else {
    auto probe = ssh::ssh_probe_privilege(*session);
    const auto mode = co_await std::move(probe);
    const bool root = mode != ssh::SudoMode::unavailable;
    if (target.kind == Target::user && !root)
      co_return std::unexpected(refusal("Reading another user's crontab needs root. "));
    auto run = ssh::ssh_exec_collect(*session, command, std::nullopt, seconds(20), root);
    output = co_await std::move(run);
  }
  if (output.exit_code == 0) co_return cron::ReadOutcome{output.stdout_text, true};
  if (missing_crontab(output)) co_return cron::ReadOutcome{"", false};
  co_return std::unexpected(ssh::exec_output_error_text(output));
}

// The listing of a text read from the server, with the host facts from the cache.
runtime::Task<std::expected<ipc::Json, std::string>> listing_reply(AppState& state,
                                                                   store::Server server,
                                                                   Target target,
                                                                   cron::ReadOutcome read) {
  auto probe = cron_host_header(state, std::move(server), false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  const auto listing = cron::crontab_view(target, std::move(read.text), read.exists, header->me,
                                          cron::instant_now(), cron::cron_host_time_zone(*header));
  ipc::Json reply = cron::crontab_listing_to_json(listing);
  co_return reply;
}

runtime::Task<std::expected<ipc::Json, std::string>> read_listing(AppState& state,
                                                                  store::Server server,
                                                                  Target target) {
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto reading = crontab_read_text(*session, server.username, target);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(read.error());
  auto build = listing_reply(state, std::move(server), std::move(target), std::move(*read));
  auto reply = co_await std::move(build);
  co_return reply;
}

std::expected<store::Server, std::string> server_arg(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  return app_state_server_by_id(app_state(call), *id);
}

// A script of the /etc/cron.* folders and its server; the path is checked before any server work.
struct PeriodicScript {
  store::Server server;
  std::string path;
};

std::expected<PeriodicScript, std::string> periodic_script_arg(ipc::Call& call,
                                                               std::string_view verb) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto path = call.args().text("path");
  if (!path) return std::unexpected(path.error());
  if (!cron::is_periodic_script_path(*path))
    return std::unexpected("Only scripts in the /etc/cron.* folders can be " + std::string(verb) +
                           " here.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) return std::unexpected(server.error());
  return PeriodicScript{std::move(*server), std::move(*path)};
}

// Releases the edit lock on every way out of an edit.
struct EditLockGuard {
  ssh::AsyncMutex& lock;
  ~EditLockGuard() { lock.unlock(); }
};

runtime::Task<std::expected<void, std::string>> apply_edit_on_server(
    AppState& state, store::Server server, Target target, std::string expected,
    cron::Edit edit) {
  std::string next = cron::crontab_apply_edit(expected, target.system(), edit);
  auto connect = ssh::session_manager_get_or_connect(*state.sessions, server);
  auto session = co_await std::move(connect);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  auto probe = cron_host_header(state, server, false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  bool root = false;
  {
    auto privilege = ssh::ssh_probe_privilege(**session);
    root = co_await std::move(privilege) != ssh::SudoMode::unavailable;
  }
  if (target.kind != Target::mine && !root)
    co_return std::unexpected(refusal("Changing this crontab needs root. "));
  auto reading = crontab_read_text(*session, server.username, target);
  auto current = co_await std::move(reading);
  if (!current)
    co_return std::unexpected("Could not read the current crontab, nothing was changed: " +
                              current.error());
  if (current->text != expected)
    co_return std::unexpected(std::string(
        "This crontab was changed on the server since it was loaded. It has been reloaded and "
        "nothing was written; please make the change again."));
  if (!next.empty() && !next.ends_with('\n')) next += '\n';
  if (next == current->text && current->exists) co_return std::expected<void, std::string>{};

  std::string note;
  if (current->exists) {
    auto backup_run = ssh::ssh_exec_collect(
        **session, cron::crontab_backup_script(target, header->me, current->text.size()),
        current->text, seconds(30), false);
    auto backup = co_await std::move(backup_run);
    std::string path(text::trim_unicode(backup.stdout_text));
    if (backup.exit_code != 0 || path.empty())
      co_return std::unexpected(
          "Could not save a backup of the current crontab, so nothing was changed: " +
          ssh::exec_output_error_text(backup));
    note = " The previous version is saved at " + path + ".";
  }

  ssh::ExecOutput installed;
  if (target.kind == Target::mine) {
    auto install = ssh::ssh_exec_collect(
        **session, cron::crontab_write_command(target, std::nullopt, next.size()), next,
        seconds(30), false);
    installed = co_await std::move(install);
    if (not_setuid(installed) && root) {
      auto again = ssh::ssh_exec_collect(
          **session, cron::crontab_write_command(target, server.username, next.size()), next,
          seconds(30), true);
      installed = co_await std::move(again);
    }
  } else {
    const auto user = target.kind == Target::user ? std::optional(target.value) : std::nullopt;
    auto install = ssh::ssh_exec_collect(
        **session, cron::crontab_write_command(target, user, next.size()), next, seconds(30),
        true);
    installed = co_await std::move(install);
  }
  if (installed.exit_code != 0)
    co_return std::unexpected(
        "The server rejected the crontab, the previous one is still in place:\n" +
        ssh::exec_output_error_text(installed));

  auto verify = crontab_read_text(*session, server.username, target);
  auto back = co_await std::move(verify);
  if (!back)
    co_return std::unexpected(
        "The crontab was installed but could not be read back to verify: " + back.error() + note);
  if (back->text != next)
    co_return std::unexpected("The crontab on the server does not match what was sent." + note);
  co_return std::expected<void, std::string>{};
}

// The first `count` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size() && taken < count;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.append(text.substr(i, length));
    i += length;
    ++taken;
  }
  return out;
}

}  // namespace

runtime::Task<ipc::CommandReply> cron_header(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto probe = cron_host_header(app_state(call), std::move(*server), true);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  ipc::Json reply = cron::cron_header_to_json(*header);
  co_return reply;
}

runtime::Task<ipc::CommandReply> cron_read(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto target = target_arg(call);
  if (!target) co_return std::unexpected(target.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading = read_listing(app_state(call), std::move(*server), std::move(*target));
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(*reply);
}

runtime::Task<ipc::CommandReply> cron_edit(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto target = target_arg(call);
  if (!target) co_return std::unexpected(target.error());
  auto expected = args.text("expected");
  if (!expected) co_return std::unexpected(expected.error());
  auto edit = args.record<cron::Edit>("edit", [](const json::Document& v) {
    return cron::edit_from_json(v);
  });
  if (!edit) co_return std::unexpected(edit.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  // A file cron would ignore is refused before anything reaches the server.
  if (target->kind == Target::file)
    if (auto checked = cron::check_system_crontab_path(target->value); !checked)
      co_return std::unexpected(checked.error());
  {
    auto lock = state.crontab_edit_lock.lock();
    co_await std::move(lock);
    EditLockGuard guard{state.crontab_edit_lock};
    auto apply = apply_edit_on_server(state, *server, *target, std::move(*expected),
                                      std::move(*edit));
    auto applied = co_await std::move(apply);
    if (!applied) co_return std::unexpected(applied.error());
  }
  auto reading = read_listing(state, std::move(*server), std::move(*target));
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(*reply);
}

runtime::Task<ipc::CommandReply> cron_preview(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto schedule = call.args().record<cron::SimpleSchedule>("schedule", [](const json::Document& v) {
    return cron::simple_schedule_from_json(v);
  });
  if (!schedule) co_return std::unexpected(schedule.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto probe = cron_host_header(app_state(call), std::move(*server), false);
  auto header = co_await std::move(probe);
  if (!header) co_return std::unexpected(header.error());
  const std::string expression = cron::simple_schedule_to_expression(*schedule);
  ipc::Json reply = ipc::Json::object();
  reply["expression"] = expression;
  reply["summary"] = nullptr;
  reply["error"] = nullptr;
  reply["isReboot"] = false;
  reply["next"] = ipc::Json::array();
  reply["zoneLabel"] = header->zone_label;
  if (schedule->kind == cron::SimpleSchedule::weekly && schedule->days.empty()) {
    reply["error"] = "Choose at least one day of the week.";
    co_return reply;
  }
  auto parsed = cron::parse_schedule(expression);
  if (!parsed) {
    reply["error"] = parsed.error();
    co_return reply;
  }
  reply["summary"] = cron::describe_schedule(*parsed);
  reply["isReboot"] = parsed->reboot;
  reply["next"] = cron::next_runs_to_json(cron::next_run_times(
      expression, 3, cron::instant_now(), cron::cron_host_time_zone(*header)));
  co_return reply;
}

runtime::Task<ipc::CommandReply> cron_system(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, *server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  auto facts = cron_host_header(state, *server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  auto run = cron_run_on_server(state, *server, std::string(cron::system_cron_listing_script()),
                                seconds(30), privilege->root, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto listing = cron::parse_system_cron_listing(output.stdout_text);
  const auto now = cron::instant_now();
  const auto zone = cron::cron_host_time_zone(*header);
  ipc::Json reply = ipc::Json::object();
  reply["cronD"] = listing.cron_d;
  ipc::Json files = ipc::Json::array();
  for (const auto& file : listing.files)
    files.push_back(cron::crontab_listing_to_json(
        cron::crontab_view({Target::file, file.path}, file.text, true, header->me, now, zone)));
  reply["files"] = std::move(files);
  ipc::Json periodic = ipc::Json::array();
  for (const auto& folder : listing.periodic) {
    ipc::Json f = ipc::Json::object();
    f["folder"] = folder.folder;
    ipc::Json scripts = ipc::Json::array();
    for (const auto& script : folder.scripts) scripts.push_back(cron::periodic_script_to_json(script));
    f["scripts"] = std::move(scripts);
    f["expression"] = folder.expression ? ipc::Json(*folder.expression) : ipc::Json(nullptr);
    f["note"] = folder.note;
    f["next"] = nullptr;
    if (folder.expression) {
      auto runs = cron::next_run_times(*folder.expression, 1, now, zone);
      if (!runs.empty()) f["next"] = cron::next_run_to_json(runs.front());
    }
    periodic.push_back(std::move(f));
  }
  reply["periodic"] = std::move(periodic);
  ipc::Json timers = ipc::Json::array();
  for (const auto& timer : listing.timers) timers.push_back(cron::system_timer_to_json(timer));
  reply["timers"] = std::move(timers);
  co_return reply;
}

runtime::Task<ipc::CommandReply> cron_users(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, *server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  if (!privilege->root)
    co_return std::unexpected(refusal("Looking at other users' crontabs needs root. "));
  auto facts = cron_host_header(state, *server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  auto run = cron_run_on_server(state, *server, std::string(cron::cron_users_script()),
                                seconds(20), true, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto owners = cron::parse_cron_users(output.stdout_text, header->me);
  ipc::Json reply = ipc::Json::object();
  reply["withCrontab"] = owners.with_crontab;
  reply["others"] = owners.others;
  co_return reply;
}

runtime::Task<ipc::CommandReply> cron_user_exists(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = call.args().text("user");
  if (!user) co_return std::unexpected(user.error());
  const bool plausible = !user->empty() && std::ranges::all_of(*user, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '$' || c == '-' || c == '.' || c == '_';
  });
  if (!plausible) co_return ipc::Json(false);
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = cron_run_on_server(app_state(call), std::move(*server),
                                cron::cron_user_exists_command(*user), seconds(15), false,
                                std::nullopt);
  auto output = co_await std::move(run);
  co_return ipc::Json(text::trim_unicode(output.stdout_text) == "OK");
}

runtime::Task<ipc::CommandReply> cron_run_job(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto target = target_arg(call);
  if (!target) co_return std::unexpected(target.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto line = args.record<std::uint64_t>("line", [](const json::Document& v) -> std::expected<std::uint64_t, std::string> {
    std::uint64_t out = 0;
    if (auto done = json::decode(v, out); !done) return std::unexpected(done.error());
    return out;
  });
  if (!line) co_return std::unexpected(line.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto facts = cron_host_header(state, *server, false);
  auto header = co_await std::move(facts);
  if (!header) co_return std::unexpected(header.error());
  const auto jobs = cron::crontab_jobs(cron::crontab_parse(*text, target->system()));
  auto job = std::ranges::find(jobs, *line, &cron::CronJob::line);
  if (job == jobs.end()) co_return std::unexpected(std::string("That job is no longer in the crontab."));
  const std::string runs_as = cron::job_runs_as(*target, *job, header->me);
  // The name reaches su and runuser as an argument: one that could read as an option is refused.
  if (runs_as != header->me && !cron::valid_user_name(runs_as))
    co_return std::unexpected("\u201c" + runs_as + "\u201d is not a valid user name.");
  auto run = cron::build_run_as_script(*job, runs_as, header->me);
  if (run.needs_root) {
    auto probe = cron_probe_privilege(state, *server);
    auto privilege = co_await std::move(probe);
    if (!privilege) co_return std::unexpected(privilege.error());
    if (!privilege->root)
      co_return std::unexpected(refusal("Running a job as " + runs_as + " needs root. "));
  }
  const std::string title =
      "Cron job: " + (job->label ? *job->label : first_chars(job->command, 60));
  auto start = start_background_task(call.app, *id, title, "Cron", std::move(run.script),
                                     run.needs_root);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> cron_run_script(ipc::Call& call) {
  auto script = periodic_script_arg(call, "run");
  if (!script) co_return std::unexpected(script.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, script->server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  if (!privilege->root) co_return std::unexpected(refusal("System cron scripts run as root. "));
  const std::string name = script->path.substr(script->path.rfind('/') + 1);
  auto start = start_background_task(call.app, script->server.id, "Cron script: " + name, "Cron",
                                     cron::build_run_script_command(script->path), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> cron_script(ipc::Call& call) {
  auto script = periodic_script_arg(call, "shown");
  if (!script) co_return std::unexpected(script.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, script->server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  auto run = cron_run_on_server(state, script->server, cron::cron_script_read_command(script->path),
                                seconds(20), privilege->root, std::nullopt);
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return ipc::Json(output.stdout_text);
}

runtime::Task<ipc::CommandReply> cron_log(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, *server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  auto run = cron_run_on_server(state, *server, std::string(cron::cron_log_script()), seconds(40),
                                privilege->root, std::nullopt);
  auto output = co_await std::move(run);
  if (output.stdout_text.find("@@SRC") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto log = cron::parse_cron_log(output.stdout_text);
  ipc::Json reply = ipc::Json::object();
  reply["source"] = log.source;
  reply["entries"] = cron::cron_log_entries_to_json(log.entries);
  co_return reply;
}

runtime::Task<ipc::CommandReply> cron_log_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto source = args.text("source");
  if (!source) co_return std::unexpected(source.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto probe = cron_probe_privilege(state, *server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  std::function<std::optional<cron::CronLogEntry>(std::string_view)> parse =
      [](std::string_view line) { return cron::parse_cron_log_line(line); };
  tasks::ItemWriter<cron::CronLogEntry> writer = [](std::span<const cron::CronLogEntry> items) {
    json::Document out = json::Document::array();
    for (const auto& item : items) out.push_back(cron::cron_log_entry_to_json(item));
    return out;
  };
  auto start = run_item_stream<cron::CronLogEntry>(call.app, *id,
                                                   cron::cron_log_follow_command(*source),
                                                   privilege->root, std::move(parse),
                                                   std::move(writer), std::move(*channel));
  auto stream = co_await std::move(start);
  if (!stream) co_return std::unexpected(stream.error());
  co_return ipc::Json(*stream);
}

runtime::Task<ipc::CommandReply> cron_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto start = start_background_task(call.app, *id, "Install cron", "Install",
                                     std::string(cron::cron_install_script()), true);
  auto task = co_await std::move(start);
  if (!task) co_return std::unexpected(task.error());
  co_return ipc::Json(*task);
}

runtime::Task<ipc::CommandReply> cron_start_service(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  AppState& state = app_state(call);
  auto probe = cron_probe_privilege(state, *server);
  auto privilege = co_await std::move(probe);
  if (!privilege) co_return std::unexpected(privilege.error());
  if (!privilege->root) co_return std::unexpected(refusal("Starting services needs root. "));
  auto cached = cron_host_header(state, *server, false);
  auto header = co_await std::move(cached);
  if (!header) co_return std::unexpected(header.error());
  if (header->service_unit.empty())
    co_return std::unexpected(std::string("No cron service unit was found."));
  const std::string unit = header->service_unit;
  auto run = cron_run_on_server(state, *server, cron::cron_start_service_command(unit),
                                seconds(60), true, std::nullopt);
  auto output = co_await std::move(run);
  auto fresh = cron_host_header(state, *server, true);
  auto after = co_await std::move(fresh);
  if (!after) co_return std::unexpected(after.error());
  if (output.exit_code == 0 && after->service_active) {
    ipc::Json reply = cron::cron_header_to_json(*after);
    co_return reply;
  }
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return std::unexpected(unit + " is still not active.");
}

ipc::CommandReply cron_detect(ipc::Call& call) {
  auto expression = call.args().text("expression");
  if (!expression) return std::unexpected(expression.error());
  ipc::Json reply = cron::simple_schedule_to_json(cron::detect_simple_schedule(*expression));
  return reply;
}

ipc::CommandReply cron_suspect(ipc::Call& call) {
  auto args = call.args();
  auto original = args.text("original");
  if (!original) return std::unexpected(original.error());
  auto text = args.text("text");
  if (!text) return std::unexpected(text.error());
  auto target = target_arg(call);
  if (!target) return std::unexpected(target.error());
  ipc::Json reply = ipc::Json::array();
  for (const auto& [number, line] : cron::crontab_suspect_lines(*original, *text, target->system()))
    reply.push_back(ipc::Json::array({number, line}));
  return reply;
}

}  // namespace quarn::app
