#include "app/commands/pm2.hpp"

#include <limits>

#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/pm2/discovery.hpp"
#include "core/modules/pm2/operations.hpp"
#include "core/modules/pm2/process_list.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// Runs the discovery as root when the login can act as root, and stores a complete answer.
// Kept alive by the caller: call.
runtime::Task<std::expected<pm2::Pm2Discovery, std::string>> pm2_run_discovery(
    ipc::Call& call, store::Server server, bool privileged) {
  const std::string id = server.id;
  const std::string login = server.username;
  auto running = ssh::session_manager_run(
      session_pool(call), std::move(server),
      "sh -c " + ssh::shell_single_quote(pm2::kPm2DiscoveryScript), std::nullopt, 30s,
      privileged);
  const ssh::ExecOutput out = co_await std::move(running);
  auto discovery = pm2::parse_pm2_discovery(ssh::lossy_utf8_text(out.stdout_text), login);
  if (!discovery.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  call.app.services.pm2.store(id, discovery);
  co_return discovery;
}

// Kept alive by the caller: call, server, owner.
runtime::Task<std::expected<pm2::Pm2Context, std::string>> pm2_resolve_owner(
    ipc::Call& call, const store::Server& server, const std::string& owner) {
  auto stored = call.app.services.pm2.find(server.id);
  if (!stored || !pm2::pm2_lists_owner(*stored, owner)) {
    auto asking = quick::quick_session(session_pool(call), server);
    const bool privileged = co_await std::move(asking);
    auto discovering = pm2_run_discovery(call, server, privileged);
    auto fresh = co_await std::move(discovering);
    if (!fresh) co_return std::unexpected(fresh.error());
    stored = std::move(*fresh);
  }
  co_return pm2::pm2_context_for(*stored, owner, server.username);
}

struct Owned {
  store::Server server;
  pm2::Pm2Context context;
};

// Kept alive by the caller: call, id, owner.
runtime::Task<std::expected<Owned, std::string>> server_and_owner(ipc::Call& call,
                                                                  const std::string& id,
                                                                  const std::string& owner) {
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  auto resolving = pm2_resolve_owner(call, *server, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  co_return Owned{std::move(*server), std::move(*context)};
}

std::expected<pm2::StartRequest, std::string> read_start_request(const json::Document& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a map");
  pm2::StartRequest r;
  for (const char* key : {"script", "name", "instances", "cwd"})
    if (!v.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  for (const char* key : {"script", "name", "cwd"})
    if (!v.at(key).is_string())
      return std::unexpected("invalid type: " + ipc::unexpected_json(v.at(key)) +
                             ", expected a string");
  const auto& n = v.at("instances");
  if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("invalid value: " + ipc::unexpected_json(n) + ", expected u32");
  r.script = v.at("script").get<std::string>();
  r.name = v.at("name").get<std::string>();
  r.instances = static_cast<std::uint32_t>(n.get<std::uint64_t>());
  r.cwd = v.at("cwd").get<std::string>();
  return r;
}

// Kept alive by the caller: call, owned.
runtime::Task<ipc::CommandReply> run_direct(ipc::Call& call, const Owned& owned,
                                            std::string command) {
  auto running = ssh::session_manager_run(session_pool(call), owned.server, std::move(command),
                                          std::nullopt, 60s, owned.context.as_other);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return nullptr;
}

}  // namespace

runtime::Task<ipc::CommandReply> pm2_discover(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto asking = quick::quick_session(session_pool(call), *server);
  const bool can_sudo = co_await std::move(asking);
  auto discovering = pm2_run_discovery(call, *server, can_sudo);
  auto discovery = co_await std::move(discovering);
  if (!discovery) co_return std::unexpected(discovery.error());
  co_return pm2::discover_reply_json(*discovery, can_sudo);
}

runtime::Task<ipc::CommandReply> pm2_list(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto running = ssh::session_manager_run(
      session_pool(call), owned->server, "sh -c " + ssh::shell_single_quote(pm2::pm2_list_script(owned->context)),
      std::nullopt, 30s, owned->context.as_other);
  const ssh::ExecOutput out = co_await std::move(running);
  auto list = pm2::parse_pm2_list(out);
  if (!list) co_return std::unexpected(list.error());
  co_return pm2::to_json(*list);
}

runtime::Task<ipc::CommandReply> pm2_start(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto request = args.record<pm2::StartRequest>("request", read_start_request);
  if (!request) co_return std::unexpected(request.error());
  if (auto refused = pm2::check_start(*request)) co_return std::unexpected(*refused);
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto starting =
      start_task_reply(call.app, *id, pm2::start_title(*request), "PM2",
                       pm2::start_command(owned->context, *request), owned->context.as_other);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> pm2_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto starting =
      start_task_reply(call.app, *id, "Install PM2", "PM2",
                       "sh -c " + ssh::shell_single_quote(pm2::kPm2InstallScript), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> pm2_enable_boot(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto command = pm2::enable_boot_command(owned->context);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(call.app, *id, "Start PM2 apps on boot (" + *owner + ")", "PM2",
                                   "sh -c " + ssh::shell_single_quote(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> pm2_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto starting =
      start_task_reply(call.app, *id, "pm2 save (" + *owner + ")", "PM2",
                       pm2::pm2_command(owned->context, "save"), owned->context.as_other);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> pm2_scale(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto instances = args.u32("instances");
  if (!instances) co_return std::unexpected(instances.error());
  if (auto refused = pm2::check_scale(*name, *instances)) co_return std::unexpected(*refused);
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto running = run_direct(call, *owned, pm2::scale_command(owned->context, *name, *instances));
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> pm2_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto verb = args.text("verb");
  if (!verb) co_return std::unexpected(verb.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  if (auto refused = pm2::check_action(*verb, *name)) co_return std::unexpected(*refused);
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto running = run_direct(call, *owned, pm2::action_command(owned->context, *verb, *name));
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> pm2_log_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  if (auto refused = pm2::check_log_path(*path)) co_return std::unexpected(*refused);
  auto resolving = server_and_owner(call, *id, *owner);
  auto owned = co_await std::move(resolving);
  if (!owned) co_return std::unexpected(owned.error());
  auto starting = run_output_stream(call.app, *id, pm2::log_follow_command(*path),
                                    owned->context.as_other, *channel);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

}  // namespace quarn::app
