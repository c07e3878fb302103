// Installing, switching the default of and removing Node.js, Go and Bun.
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/runtimes/install.hpp"
#include "core/modules/runtimes/on_server.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

// Goes through args.record with a converter that checks the JSON type first. A number sent as kind
// gives a message of the form "invalid type: ..., expected a string", while a string that names no
// runtime is left to parse_runtime_kind to judge.
std::expected<runtimes::RuntimeKind, std::string> runtime_kind_arg(const ipc::Args& args) {
  return args.record<runtimes::RuntimeKind>(
      "kind", [](const json::Document& v) -> std::expected<runtimes::RuntimeKind, std::string> {
        // Tested before get<std::string>(), so a value of another type becomes an error result and
        // never reaches the conversion.
        if (!v.is_string())
          return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                 ", expected a string");
        return runtimes::parse_runtime_kind(v.get<std::string>());
      });
}

// Reads id, kind, version, arch, makeDefault and title in that order, and the first bad one ends
// the call. The shell command is built before the task is started, so a combination that
// install_command refuses leaves no task behind.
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
  // A title from the caller wins. Without one the title is filled in from the kind and version: a
  // kind titled Go with version 1.22.0 gives "Install Go 1.22.0". The command is moved away here
  // and must not be used afterwards.
  auto starting = start_task_reply(
      call.app, *id,
      title->value_or(text::fill("Install {} {}", runtimes::kind_title(*kind), *version)),
      "Runtime install", std::move(*command), true);
  co_return co_await std::move(starting);
}

// Starts no task: it awaits set_runtime_default on the pooled session and passes its answer back
// as the reply, so the caller hears the outcome of the switch itself.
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
  // The result of the server lookup is handed over without being checked here, so an id that is
  // not in the library surfaces through the error of set_runtime_default. The three texts are
  // moved and are empty shells from here on.
  auto switching = runtimes::set_runtime_default(
      session_pool(call), app_state_server_by_id(app_state(call), *id), *kind, std::move(*path),
      std::move(*bin_dir), std::move(*version));
  auto answer = co_await std::move(switching);
  if (!answer) co_return std::unexpected(answer.error());
  co_return *answer;
}

// Identifies what to remove by kind and version alone. There is no title argument, so the task
// title is built here, for example "Uninstall Go 1.22.0" for a kind titled Go.
runtime::Task<ipc::CommandReply> rt_uninstall(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto kind = runtime_kind_arg(args);
  if (!kind) co_return std::unexpected(kind.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  // Built first so that a refused kind or version is answered with an error and no task is
  // started.
  auto command = runtimes::uninstall_command(*kind, *version);
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(
      call.app, *id, text::fill("Uninstall {} {}", runtimes::kind_title(*kind), *version),
      "Runtime removal", std::move(*command), true);
  co_return co_await std::move(starting);
}

// Takes no kind: the package and manager texts together decide the command in
// remove_package_command. The task carries the same "Runtime removal" label as rt_uninstall, and
// its default title for a package named typescript is "Remove typescript".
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
