// Acting on an installed engine: its configuration test (kept in the detection cache), its
// service, and handing the web ports from one engine to another.
#include "app/commands/library_state.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/app_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/webservers/engine_ops.hpp"

namespace quarn::app {

// The reader tells two mistakes apart: a value that is not a string is reported by its JSON type,
// while a string that names no engine is quoted back. For example, "iis" gives "unknown variant
// `iis`, expected one of ...". The names in that message are written out by hand, so a new engine
// has to be added here as well as in engine_from_text.
std::expected<webservers::WebEngine, std::string> web_engine_arg(ipc::Call& call, std::string_view key) {
  return call.args().record<webservers::WebEngine>(
      key, [](const json::Document& v) -> std::expected<webservers::WebEngine, std::string> {
        // This check comes first so that the get<std::string>() calls below run on a string and
        // nothing else.
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        if (auto engine = webservers::engine_from_text(v.get<std::string>())) return *engine;
        return std::unexpected("unknown variant `" + v.get<std::string>() +
                               "`, expected one of `nginx`, `apache`, `caddy`, `ols`");
      });
}

namespace {

// Shared by the commands that wait for an action to finish. Only a missing result becomes a
// command error; a WebActionResult is sent as a normal reply whatever it says, so the page has to
// look inside it to learn how the action went.
ipc::CommandReply result_reply(const std::expected<webservers::WebActionResult, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return webservers::web_action_result_to_json(*result);
}

}  // namespace

// The host is a local of this coroutine, so it lives in the coroutine's frame and outlasts the
// operation that was given it, because the await ends before the frame does. The other commands
// here rely on the same order.
runtime::Task<ipc::CommandReply> web_test(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto testing = webservers::test_engine(*host, *engine);
  auto result = co_await std::move(testing);
  co_return result_reply(result);
}

// The action is checked before the server is looked up, so a wrong action is reported even when
// the id is unknown too. Which words count as actions is decided by parse_service_action, and its
// error text goes back through the argument reader.
runtime::Task<ipc::CommandReply> web_service(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto action = call.args().record<processes::ServiceAction>(
      "action", [](const json::Document& v) -> std::expected<processes::ServiceAction, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected a string");
        return processes::parse_service_action(v.get<std::string>());
      });
  if (!action) co_return std::unexpected(action.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto acting = webservers::engine_service_action(*host, *engine, *action);
  auto result = co_await std::move(acting);
  co_return result_reply(result);
}

// Two engines are read with the same helper under different keys: `from` is the one giving up the
// ports and `engine` the one receiving them. Their order in the call to take_over_ports carries
// that meaning, and since both have the same type the compiler would not notice a swap.
runtime::Task<ipc::CommandReply> web_take_over(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto from = web_engine_arg(call, "from");
  if (!from) co_return std::unexpected(from.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto handing = webservers::take_over_ports(*host, *from, *engine);
  auto result = co_await std::move(handing);
  co_return result_reply(result);
}

// Unlike the test and service commands, this one goes through a task starter bound to the app and
// the server id, and replies with what upgrade_engine returns for that task instead of a
// WebActionResult.
runtime::Task<ipc::CommandReply> web_upgrade(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = webservers::upgrade_engine(*host, task_starter(call.app, *id), *engine);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

// Takes the same path as web_upgrade; the engine and the server are settled before a task can be
// started, so a bad argument leaves no task behind.
runtime::Task<ipc::CommandReply> web_uninstall(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = webservers::uninstall_engine(*host, task_starter(call.app, *id), *engine);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

runtime::Task<ipc::CommandReply> web_install(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto host = web_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto starting = webservers::install_engine(*host, task_starter(call.app, *id), *engine);
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

}  // namespace quarn::app
