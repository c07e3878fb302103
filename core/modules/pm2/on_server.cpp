/*
 * Carries out PM2 requests on one server over its SSH sessions. Apart from a discovery and the
 * installation, a request first turns the owner's name into a Pm2Context through resolve_owner,
 * which reads the shared DiscoveryCache and falls back to a remote discovery. The context then
 * shapes the command text and, through as_other, decides whether the session runs it as root.
 * Listing, scaling and app actions are awaited here to their end, while start, save, boot start
 * and installation go to a task starter and log following to a stream starter. Failures travel
 * back as text in std::expected, so a step runs after the one before it succeeded.
 */
#include "core/modules/pm2/on_server.hpp"

#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::pm2 {

using namespace std::chrono_literals;

namespace {

// Runs the discovery as root when the login can act as root, and stores a complete answer.
// Kept alive by the caller: host.
runtime::Task<std::expected<Pm2Discovery, std::string>> run_discovery(Pm2Host& host,
                                                                      bool privileged) {
  auto running = ssh::session_manager_run(host.sessions, host.server,
                                          "sh -c " + ssh::shell_single_quote(pm2_discovery_script()),
                                          std::nullopt, 30s, privileged, ssh::kScriptOutputBound);
  const ssh::ExecOutput out = co_await std::move(running);
  auto discovery = parse_pm2_discovery(ssh::lossy_utf8_text(out.stdout_text), host.server.username);
  // The parsed text decides success, not the exit code: an answer without its end is refused even
  // when the command reported 0.
  if (!discovery.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  // Stored after the completeness check, so a broken run leaves the previous entry in place. The
  // store replaces the whole entry, which also drops owners that are gone from the server.
  host.discoveries.store(host.server.id, discovery);
  co_return discovery;
}

// The stored discovery when it lists the owner, else a fresh one.
// Kept alive by the caller: host, owner.
runtime::Task<std::expected<Pm2Context, std::string>> resolve_owner(Pm2Host& host,
                                                                    const std::string& owner) {
  auto stored = host.discoveries.find(host.server.id);
  // An entry that lists the owner is used without asking the server again, so a changed program or
  // home shows up after the next discovery. An owner missing from it triggers one new run, which
  // finds a user whose PM2 folder appeared since.
  if (!stored || !pm2_lists_owner(*stored, owner)) {
    auto asking = quick::quick_session(host.sessions, host.server);
    const bool privileged = co_await std::move(asking);
    auto discovering = run_discovery(host, privileged);
    auto fresh = co_await std::move(discovering);
    if (!fresh) co_return std::unexpected(fresh.error());
    stored = std::move(*fresh);
  }
  // Even a fresh discovery may lack the owner; pm2_context_for then answers the sentence for the
  // user, which passes on unchanged as the error.
  co_return pm2_context_for(*stored, owner, host.server.username);
}

// Kept alive by the caller: host, context.
runtime::Task<std::expected<void, std::string>> run_direct(Pm2Host& host, const Pm2Context& context,
                                                           std::string command) {
  // Acting as another user needs root, so as_other is also the privileged flag. When the owner is
  // the login itself, the command runs with the login's own rights.
  auto running = ssh::session_manager_run(host.sessions, host.server, std::move(command),
                                          std::nullopt, 60s, context.as_other);
  const ssh::ExecOutput out = co_await std::move(running);
  // Success carries no value: the command's output is dropped, and it matters for the error text
  // alone.
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::expected<void, std::string>{};
}

}  // namespace

// Never reads the cache, so this is the way to refresh an entry that still lists its owners.
// can_sudo is returned beside the discovery because it tells whether the run was made as root.
runtime::Task<std::expected<DiscoverReport, std::string>> discover(Pm2Host& host) {
  auto asking = quick::quick_session(host.sessions, host.server);
  const bool can_sudo = co_await std::move(asking);
  auto discovering = run_discovery(host, can_sudo);
  auto discovery = co_await std::move(discovering);
  if (!discovery) co_return std::unexpected(discovery.error());
  co_return DiscoverReport{std::move(*discovery), can_sudo};
}

runtime::Task<std::expected<Pm2ListReply, std::string>> list_apps(Pm2Host& host,
                                                                  std::string owner) {
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  auto running = ssh::session_manager_run(
      host.sessions, host.server, "sh -c " + ssh::shell_single_quote(pm2_list_script(*context)),
      std::nullopt, 30s, context->as_other);
  const ssh::ExecOutput out = co_await std::move(running);
  // The whole output is handed over, not just its text, so the parser also judges a failed
  // command.
  co_return parse_pm2_list(out);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> start_app(
    std::expected<Pm2Host, std::string>& found, tasks::StartTask start, std::string owner,
    StartRequest request) {
  // The arguments are checked before the server lookup's result, so a wrong value gets its own
  // sentence even when the server was not found, and nothing has run remotely by then.
  if (auto refused = check_start(request)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  Pm2Host& host = *found;
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  auto starting =
      start(start_title(request), "PM2", start_command(*context, request), context->as_other);
  co_return co_await std::move(starting);
}

// Needs neither an owner nor a discovery: the script looks for npm itself, and it runs as root
// because the package is installed globally.
runtime::Task<std::expected<std::string, std::string>> install_pm2(tasks::StartTask start) {
  auto starting =
      start("Install PM2", "PM2", "sh -c " + ssh::shell_single_quote(kPm2InstallScript), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> enable_boot(Pm2Host& host,
                                                                   tasks::StartTask start,
                                                                   std::string owner) {
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  // The builder refuses a user or path that could not stand unquoted in a unit file, and no task
  // is started then.
  auto command = enable_boot_command(*context);
  if (!command) co_return std::unexpected(command.error());
  // Privileged whoever the owner is, since the command writes under /etc/systemd/system. That is
  // why it cannot use as_other as save_apps does.
  auto starting = start("Start PM2 apps on boot (" + owner + ")", "PM2",
                        "sh -c " + ssh::shell_single_quote(*command), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> save_apps(Pm2Host& host,
                                                                 tasks::StartTask start,
                                                                 std::string owner) {
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  auto starting =
      start("pm2 save (" + owner + ")", "PM2", pm2_command(*context, "save"), context->as_other);
  co_return co_await std::move(starting);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<void, std::string>> scale_app(
    std::expected<Pm2Host, std::string>& found, std::string owner, std::string name,
    std::uint32_t instances) {
  if (auto refused = check_scale(name, instances)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  Pm2Host& host = *found;
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  auto running = run_direct(host, *context, scale_command(*context, name, instances));
  co_return co_await std::move(running);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<void, std::string>> app_action(
    std::expected<Pm2Host, std::string>& found, std::string owner, std::string verb,
    std::string name) {
  if (auto refused = check_action(verb, name)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  Pm2Host& host = *found;
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  // list_apps resolves the owner again, which normally finds the entry that was just used. The
  // fresh list is needed because the ids are not part of the request and change when apps are
  // deleted and started.
  auto listing = list_apps(host, owner);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(listed.error());
  // An app with several instances has one entry per process: "api" running as 0 and 1 gives the
  // ids 0 and 1, and both must be acted on.
  std::vector<std::int64_t> ids;
  for (const auto& app : listed->apps)
    if (app.name == name) ids.push_back(app.pm_id);
  // Stops here for an unknown name, because action_command may rely on the ids and would otherwise
  // build a verb without a target.
  if (ids.empty()) co_return std::unexpected("PM2 has no app named " + name + ".");
  auto running = run_direct(host, *context, action_command(*context, verb, name, ids));
  co_return co_await std::move(running);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> follow_app_log(
    std::expected<Pm2Host, std::string>& found, tasks::StartStream start, std::string owner,
    std::string path) {
  if (auto refused = check_log_path(path)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  Pm2Host& host = *found;
  auto resolving = resolve_owner(host, owner);
  auto context = co_await std::move(resolving);
  if (!context) co_return std::unexpected(context.error());
  // The log is read by tail, not by pm2, so of the context only as_other is used: another owner's
  // file is opened as root.
  auto starting = start(log_follow_command(path), context->as_other);
  co_return co_await std::move(starting);
}

}  // namespace quarn::pm2
