// Installing, switching the default of and removing Node.js, Go and Bun.
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/install.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

std::expected<runtimes::RuntimeKind, std::string> runtime_kind_arg(const ipc::Args& args) {
  return args.record<runtimes::RuntimeKind>(
      "kind", [](const json::Document& v) -> std::expected<runtimes::RuntimeKind, std::string> {
        if (!v.is_string())
          return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                 ", expected a string");
        return runtimes::parse_runtime_kind(v.get<std::string>());
      });
}

runtime::Task<ipc::CommandReply> rt_install(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto kind = runtime_kind_arg(args);
  if (!kind) co_return std::unexpected(kind.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto arch = args.text("arch");
  if (!arch) co_return std::unexpected(arch.error());
  auto make_default = args.boolean("makeDefault");
  if (!make_default) co_return std::unexpected(make_default.error());
  auto title = args.optional_text("title");
  if (!title) co_return std::unexpected(title.error());
  auto command = runtimes::install_command(*kind, *version, *arch, *make_default);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(
      call.app, *id,
      title->value_or(text::fill("Install {} {}", runtimes::kind_title(*kind), *version)),
      "Runtime install", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_set_default(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto kind = runtime_kind_arg(args);
  if (!kind) co_return std::unexpected(kind.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto bin_dir = args.text("binDir");
  if (!bin_dir) co_return std::unexpected(bin_dir.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto command = runtimes::set_default_command(*kind, *path, *bin_dir, *version);
  if (!command) co_return std::unexpected(command.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *command, 30s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes::runtimes_error_text(out));
  co_return runtimes::set_default_answer(*kind, *version, ssh::lossy_utf8_text(out.stdout_text));
}

runtime::Task<ipc::CommandReply> rt_uninstall(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto kind = runtime_kind_arg(args);
  if (!kind) co_return std::unexpected(kind.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto command = runtimes::uninstall_command(*kind, *version);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(
      call.app, *id, text::fill("Uninstall {} {}", runtimes::kind_title(*kind), *version),
      "Runtime removal", std::move(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_remove_package(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto package = args.text("package");
  if (!package) co_return std::unexpected(package.error());
  auto manager = args.text("manager");
  if (!manager) co_return std::unexpected(manager.error());
  auto title = args.optional_text("title");
  if (!title) co_return std::unexpected(title.error());
  auto command = runtimes::remove_package_command(*package, *manager);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(call.app, *id, title->value_or("Remove " + *package),
                                   "Runtime removal", std::move(*command), true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::app
