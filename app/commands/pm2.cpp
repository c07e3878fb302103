/*
 * Drives PM2 on a saved server: finding it, listing an owner's apps, starting, scaling and
 * controlling them, and following their logs. Handlers decode their arguments first, then build a
 * Pm2Host and pass it to the pm2 module. Longer work runs through a task starter, and log
 * following through a stream starter, both bound to the server's id; their reply is the started
 * task or stream. Scaling and actions answer null on success.
 */
#include "app/commands/pm2.hpp"

#include <limits>

#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/pm2/on_server.hpp"

namespace quarn::app {

namespace {

// Bundles what the pm2 module needs: the session pool, the saved server and the PM2 state shared
// by the whole app. It only looks up the id and does not connect.
std::expected<pm2::Pm2Host, std::string> pm2_host(ipc::Call& call, const std::string& id) {
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) return std::unexpected(server.error());
  return pm2::Pm2Host{session_pool(call), std::move(*server), call.app.services.pm2};
}

std::expected<pm2::StartRequest, std::string> read_start_request(const json::Document& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a map");
  pm2::StartRequest r;
  // Presence of all four fields is checked before any type, so {"script": 5} is reported as
  // missing `name`, not as a wrong type.
  for (const char* key : {"script", "name", "instances", "cwd"})
    if (!v.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  for (const char* key : {"script", "name", "cwd"})
    if (!v.at(key).is_string())
      return std::unexpected("invalid type: " + ipc::unexpected_json(v.at(key)) +
                             ", expected a string");
  const auto& n = v.at("instances");
  // The type test comes first, so the number is only read when it is unsigned. -1, 2.5 and "2" are
  // refused, as is 4294967296, while 0 and 4294967295 pass.
  if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("invalid value: " + ipc::unexpected_json(n) + ", expected u32");
  r.script = v.at("script").get<std::string>();
  r.name = v.at("name").get<std::string>();
  // Loses nothing, because the range check above has already refused whatever does not fit in 32
  // bits.
  r.instances = static_cast<std::uint32_t>(n.get<std::uint64_t>());
  r.cwd = v.at("cwd").get<std::string>();
  return r;
}

}  // namespace

// Needs no owner, unlike the list, since discovery comes before the page can choose one.
runtime::Task<ipc::CommandReply> pm2_discover(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = pm2_host(call, *id);
  if (!host) co_return std::unexpected(host.error());
  auto discovering = pm2::discover(*host);
  auto report = co_await std::move(discovering);
  if (!report) co_return std::unexpected(report.error());
  // Sends the sudo ability along with the discovery, so the page gets both from one call.
  co_return pm2::discover_reply_json(report->discovery, report->can_sudo);
}

// The list covers one owner's processes, so the owner is required, and an unknown server id ends
// the command before any remote work.
runtime::Task<ipc::CommandReply> pm2_list(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto host = pm2_host(call, *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = pm2::list_apps(*host, *owner);
  auto list = co_await std::move(listing);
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
  // The host is not tested here: start_app takes the lookup with its possible error and reports it
  // through its own result. Adding a check would change which error comes first when several
  // things are wrong.
  auto host = pm2_host(call, *id);
  auto starting = pm2::start_app(host, task_starter(call.app, *id), *owner, std::move(*request));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// Builds no Pm2Host, as installing needs only the task starter for this server.
runtime::Task<ipc::CommandReply> pm2_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto starting = pm2::install_pm2(task_starter(call.app, *id));
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> pm2_enable_boot(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  // Here the host is tested before use, because enable_boot takes the host itself and
  // dereferencing a failed lookup would be undefined behaviour.
  auto host = pm2_host(call, *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = pm2::enable_boot(*host, task_starter(call.app, *id), *owner);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

// Follows the same path as enabling boot: host tested first, then a task whose handle is the
// reply.
runtime::Task<ipc::CommandReply> pm2_save(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto host = pm2_host(call, *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = pm2::save_apps(*host, task_starter(call.app, *id), *owner);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> pm2_scale(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  // Read as an unsigned 32-bit number, the same range the start request accepts for its instances.
  auto instances = args.u32("instances");
  if (!instances) co_return std::unexpected(instances.error());
  auto host = pm2_host(call, *id);
  // Gets the untested lookup, as start_app does, so scale_app is the one to report an unknown
  // server.
  auto scaling = pm2::scale_app(host, *owner, *name, *instances);
  auto scaled = co_await std::move(scaling);
  if (!scaled) co_return std::unexpected(scaled.error());
  co_return nullptr;
}

// The verb is only read as text here; this handler does not interpret it but gives it to
// app_action together with the owner and the app's name.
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
  auto host = pm2_host(call, *id);
  auto acting = pm2::app_action(host, *owner, *verb, *name);
  auto acted = co_await std::move(acting);
  // A failed action carries its text to the page; the success value holds nothing the page needs,
  // hence the null below.
  if (!acted) co_return std::unexpected(acted.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> pm2_log_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto owner = args.text("owner");
  if (!owner) co_return std::unexpected(owner.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  // Decoded before the lookup and the start, so no stream is opened when the page has given no
  // usable channel.
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto host = pm2_host(call, *id);
  // Uses the plain stream starter, not the typed item starter of the log page. The host goes in
  // with its possible error, and the reply is the stream while the output goes to the channel.
  auto starting = pm2::follow_app_log(host, stream_starter(call.app, *id, *channel), *owner, *path);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

}  // namespace quarn::app
