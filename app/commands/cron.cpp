/*
 * Turns the page's calls into operations of the cron module: arguments are decoded first, then the
 * server is looked up where one is needed, and the awaited document or error text becomes the
 * reply. Running a job or a script takes two steps, because the module first plans the title, the
 * script and the need for root, and that plan is then started as a task. Following the log is
 * planned in the same way, but its entries travel over a channel while the reply carries only what
 * starting the stream returned. Recognising a schedule and finding suspect lines need no server
 * and answer directly.
 */
#include "app/commands/cron.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/crontab_edit.hpp"
#include "core/modules/cron/crontab_flows.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/server_flows.hpp"
#include "core/modules/cron/simple_schedule.hpp"

namespace quarn::app {

namespace {

using cron::Target;

// Built anew for each operation from the process-wide session pool and the cron part of the app
// state, so commands share both rather than keeping connections of their own.
cron::CronAccess cron_access(ipc::Call& call) {
  return cron::CronAccess{session_pool(call), app_state(call).cron};
}

// A target that cron::target_from_json refuses comes back as its error text, which the callers
// return as the reply's error.
std::expected<Target, std::string> target_arg(ipc::Call& call) {
  return call.args().record<Target>("target", [](const json::Document& v) {
    return cron::target_from_json(v);
  });
}

// Serves the commands whose only argument is the server id. Commands with more arguments decode
// those first and look the server up last, so that a malformed argument is reported before an
// unknown server.
std::expected<store::Server, std::string> server_arg(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  return app_state_server_by_id(app_state(call), *id);
}

// A script of the /etc/cron.* folders and its server; the path is checked before any server work.
struct PeriodicScript {
  // Callers move this into the module call, so whatever they still need from it must be copied out
  // before.
  store::Server server;
  // Has passed cron::is_periodic_script_path by the time periodic_script_arg returns it.
  std::string path;
};

// The verb is put into the refusal and must be a past participle: "run" gives "Only scripts in the
// /etc/cron.* folders can be run here.", and "shown" ends the same sentence with "can be shown
// here."
std::expected<PeriodicScript, std::string> periodic_script_arg(ipc::Call& call,
                                                               std::string_view verb) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto path = call.args().text("path");
  if (!path) return std::unexpected(path.error());
  // The path comes from the page and ends up in a script run or a file read on the server,
  // possibly as root. This check is what keeps both commands to the cron folders, so it has to
  // stay ahead of building the result.
  if (!cron::is_periodic_script_path(*path))
    return std::unexpected("Only scripts in the /etc/cron.* folders can be " + std::string(verb) +
                           " here.");
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) return std::unexpected(server.error());
  return PeriodicScript{std::move(*server), std::move(*path)};
}

// Converts the module's result type into the command's: an error keeps its text, and a document is
// moved rather than copied into the reply.
ipc::CommandReply document_reply(std::expected<json::Document, std::string> reply) {
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply);
}

}  // namespace

runtime::Task<ipc::CommandReply> cron_header(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto probe = cron::cron_host_header(cron_access(call), std::move(*server), true);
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
  // Looked up only after the target has been decoded, which is why server_arg is not used here.
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading = cron::read_crontab_listing(cron_access(call), std::move(*server),
                                            std::move(*target));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_edit(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto target = target_arg(call);
  if (!target) co_return std::unexpected(target.error());
  // The text under "expected" is handed to the module unchanged, together with the target and the
  // edit. This handler compares nothing itself, so any refusal arrives as the error text in the
  // reply.
  auto expected = args.text("expected");
  if (!expected) co_return std::unexpected(expected.error());
  auto edit = args.record<cron::Edit>("edit", [](const json::Document& v) {
    return cron::edit_from_json(v);
  });
  if (!edit) co_return std::unexpected(edit.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto editing = cron::edit_crontab(cron_access(call), std::move(*server), std::move(*target),
                                    std::move(*expected), std::move(*edit));
  auto reply = co_await std::move(editing);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_preview(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The schedule arrives in its structured form, not as a cron expression. cron_detect goes the
  // opposite way, from an expression to this form.
  auto schedule = call.args().record<cron::SimpleSchedule>("schedule", [](const json::Document& v) {
    return cron::simple_schedule_from_json(v);
  });
  if (!schedule) co_return std::unexpected(schedule.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto preview = cron::preview_simple_schedule(cron_access(call), std::move(*server),
                                               std::move(*schedule));
  auto reply = co_await std::move(preview);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_system(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto reading = cron::read_system_overview(cron_access(call), std::move(*server));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_users(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto reading = cron::read_crontab_owners(cron_access(call), std::move(*server));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_user_exists(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto user = call.args().text("user");
  if (!user) co_return std::unexpected(user.error());
  // An implausible name is answered with false, not with an error, and before the server is looked
  // up. Such a name therefore never reaches the server, and the answer is false even when the
  // server id is unknown.
  if (!cron::plausible_user_name(*user)) co_return ipc::Json(false);
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto asking = cron::user_exists_on_server(cron_access(call), std::move(*server),
                                            std::move(*user));
  // The result is a plain bool with no error beside it, so this handler cannot tell the page why
  // an answer is false.
  const bool exists = co_await std::move(asking);
  co_return ipc::Json(exists);
}

runtime::Task<ipc::CommandReply> cron_run_job(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto target = target_arg(call);
  if (!target) co_return std::unexpected(target.error());
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  // Decoded straight into an unsigned 64-bit number, so a value that does not fit that type is
  // refused with the decoder's message instead of being passed on as some other line.
  auto line = args.record<std::uint64_t>("line", [](const json::Document& v) -> std::expected<std::uint64_t, std::string> {
    std::uint64_t out = 0;
    if (auto done = json::decode(v, out); !done) return std::unexpected(done.error());
    return out;
  });
  if (!line) co_return std::unexpected(line.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The line number is sent along with the text it refers to. Planning yields the title, the
  // script and whether root is needed; nothing has been started as a task when it fails.
  auto planning = cron::plan_job_run(cron_access(call), std::move(*server), std::move(*target),
                                     std::move(*text), *line);
  auto plan = co_await std::move(planning);
  if (!plan) co_return std::unexpected(plan.error());
  // Whether the task runs as root is taken from the plan and not from the call's arguments, so the
  // page cannot choose it. The id is still valid here because it was only read, never moved.
  auto start = start_task_reply(call.app, *id, std::move(plan->title), "Cron",
                                std::move(plan->script), plan->as_root);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> cron_run_script(ipc::Call& call) {
  auto script = periodic_script_arg(call, "run");
  if (!script) co_return std::unexpected(script.error());
  // Copied before the whole server record is moved into the planning call; the task start below
  // still needs the id, and reading it from the moved-from record could yield an empty string.
  const std::string id = script->server.id;
  auto planning = cron::plan_periodic_script_run(cron_access(call), std::move(script->server),
                                                 std::move(script->path));
  auto plan = co_await std::move(planning);
  if (!plan) co_return std::unexpected(plan.error());
  // From here on a script is treated like a job from a crontab: same "Cron" label, with title,
  // script and root need all taken from the plan.
  auto start = start_task_reply(call.app, id, std::move(plan->title), "Cron",
                                std::move(plan->script), plan->as_root);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> cron_script(ipc::Call& call) {
  // Shares the path check with cron_run_script, so only the scripts that can be run here can also
  // be read here.
  auto script = periodic_script_arg(call, "shown");
  if (!script) co_return std::unexpected(script.error());
  auto reading = cron::read_periodic_script(cron_access(call), std::move(script->server),
                                            std::move(script->path));
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(text.error());
  co_return ipc::Json(std::move(*text));
}

runtime::Task<ipc::CommandReply> cron_log(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto reading = cron::read_cron_log(cron_access(call), std::move(*server));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> cron_log_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto source = args.text("source");
  if (!source) co_return std::unexpected(source.error());
  // Taken before the server is looked up and the follow is planned, so a call without a usable
  // channel fails before any of that work.
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto planning = cron::plan_cron_log_follow(cron_access(call), std::move(*server),
                                             std::move(*source));
  auto plan = co_await std::move(planning);
  if (!plan) co_return std::unexpected(plan.error());
  // Captures nothing, as does the writer below, so both can go on being used by the stream after
  // this coroutine has ended.
  std::function<std::optional<cron::CronLogEntry>(std::string_view)> parse =
      [](std::string_view line) { return cron::parse_cron_log_line(line); };
  // Turns a batch of entries into one JSON array in the order received. Three entries give an
  // array of three, and an empty batch gives an empty array.
  tasks::ItemWriter<cron::CronLogEntry> writer = [](std::span<const cron::CronLogEntry> items) {
    json::Document out = json::Document::array();
    for (const auto& item : items) out.push_back(cron::cron_log_entry_to_json(item));
    return out;
  };
  // The channel is moved into the stream, so this handler cannot send on it afterwards. The
  // command and the root flag both come from the plan.
  auto start = run_item_stream<cron::CronLogEntry>(call.app, *id, std::move(plan->command),
                                                   plan->as_root, std::move(parse),
                                                   std::move(writer), std::move(*channel));
  auto stream = co_await std::move(start);
  if (!stream) co_return std::unexpected(stream.error());
  // Sent once the start has succeeded; the log entries themselves do not appear in this reply.
  co_return ipc::Json(*stream);
}

runtime::Task<ipc::CommandReply> cron_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // Needs no planning step: title, label and script are fixed and the final argument asks for root
  // outright, where the run commands pass the plan's as_root. The id goes on without a lookup
  // here.
  auto start = start_task_reply(call.app, *id, "Install cron", "Install",
                                std::string(cron::cron_install_script()), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> cron_start_service(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto starting = cron::start_cron_service(cron_access(call), std::move(*server));
  auto reply = co_await std::move(starting);
  co_return document_reply(std::move(reply));
}

// Works on the expression alone, with no server id and nothing to await, hence a plain reply
// instead of a task.
ipc::CommandReply cron_detect(ipc::Call& call) {
  auto expression = call.args().text("expression");
  if (!expression) return std::unexpected(expression.error());
  ipc::Json reply = cron::simple_schedule_to_json(cron::detect_simple_schedule(*expression));
  return reply;
}

// Compares two texts supplied by the page, so it needs no server. The target matters only for
// whether it is a system one, which is passed on to the line check.
ipc::CommandReply cron_suspect(ipc::Call& call) {
  auto args = call.args();
  auto original = args.text("original");
  if (!original) return std::unexpected(original.error());
  auto text = args.text("text");
  if (!text) return std::unexpected(text.error());
  auto target = target_arg(call);
  if (!target) return std::unexpected(target.error());
  // Starts as an array so that finding no suspect lines gives [] and not null. Each find adds a
  // pair: number 3 with its line becomes [3, line].
  ipc::Json reply = ipc::Json::array();
  for (const auto& [number, line] : cron::crontab_suspect_lines(*original, *text, target->system()))
    reply.push_back(ipc::Json::array({number, line}));
  return reply;
}

}  // namespace quarn::app
