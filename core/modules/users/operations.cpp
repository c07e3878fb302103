/*
 * Runs the users feature's scripts over the session manager and turns their results into values,
 * messages or warnings. Both changing an account and creating one first load a fresh directory,
 * build a plan from it and only then write to the server. A refused plan therefore leaves the
 * server untouched. Later steps depend on earlier ones, so each is awaited before the next starts.
 */
#include "core/modules/users/operations.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/modules/users/key_lines.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::users {

using namespace std::chrono_literals;

runtime::Task<ssh::ExecOutput> users_run_script(ssh::SessionManager& sessions, store::Server server,
                                                std::string command, std::chrono::seconds limit,
                                                std::optional<std::string> stdin_bytes, bool sudo) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(command),
                                      std::move(stdin_bytes), limit, sudo);
  co_return co_await std::move(run);
}

runtime::Task<std::expected<LoadedDirectory, std::string>> load_users_directory(
    ssh::SessionManager& sessions, store::Server server) {
  using namespace asio::experimental::awaitable_operators;
  // Kept for parse_identity, which falls back to it when the probe gave no user line.
  const std::string saved_user = server.username;
  auto probe = users_run_script(sessions, server, std::string(kIdentityProbe), 15s, std::nullopt,
                                false);
  auto overview = users_run_script(sessions, server, users_overview_script(), 60s, std::nullopt,
                                   true);
  // The asio operator runs both scripts at once and resumes when both have finished.
  auto both = std::move(probe) && std::move(overview);
  auto [probe_out, overview_out] = co_await std::move(both);
  auto directory = parse_users_overview(overview_out.stdout_text);
  // The exit code is not consulted; what counts is the end mark and at least one account. A failed
  // probe does not fail the load, since the identity has its fallback.
  if (!directory.complete || directory.users.empty()) {
    // Asked first because a refusal by sudo explains the failure better than the script's own
    // output; that output is used only when there is no refusal.
    auto asking = ssh::sudo_refusal(sessions, server, "Managing users");
    if (auto refusal = co_await std::move(asking)) co_return std::unexpected(*refusal);
    co_return std::unexpected(ssh::exec_output_error_text(overview_out));
  }
  co_return LoadedDirectory{std::move(directory),
                            parse_identity(probe_out.stdout_text, saved_user)};
}

runtime::Task<std::expected<std::string, std::string>> apply_user_change(
    ssh::SessionManager& sessions, store::Server server, Change change) {
  auto loading = load_users_directory(sessions, server);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(loaded.error());
  // The plan is checked against the directory just loaded and also gets the login's own user name.
  auto plan = build_change_plan(change, loaded->first, loaded->second.user);
  if (!plan) co_return std::unexpected(plan.error());

  std::string collected;
  std::optional<std::string> failure;
  // A failure does not stop the loop: the remaining commands still run, each with the same
  // standard input. Only the first failure's text is kept, while the output of all of them is
  // collected.
  for (const auto& command : plan->commands) {
    auto run = users_run_script(sessions, server, command, 60s, plan->stdin_text, true);
    auto out = co_await std::move(run);
    collected += out.stdout_text;
    // A plan with a marker needs it in every command's output, so exit code 0 without the marker
    // still counts as failed.
    const bool failed =
        out.exit_code != 0 ||
        (plan->marker && out.stdout_text.find(*plan->marker) == std::string::npos);
    if (failed && !failure) failure = ssh::exec_output_error_text(out);
  }
  // Done before a failure is answered, because a plan that failed partway may already have altered
  // the rules. Without a session there is nothing to forget and the step is skipped.
  if (changes_sudo_rules(change)) {
    auto getting = ssh::session_manager_get_or_connect(sessions, server);
    auto session = co_await std::move(getting);
    if (session) ssh::session_forget_privilege(**session);
  }
  if (failure) co_return std::unexpected(*failure);
  // The sentence about added keys is made from what the commands printed; other changes use the
  // message fixed in the plan.
  if (const auto* add = std::get_if<change::AddKeys>(&change))
    co_return keys_added_sentence(collected, add->user);
  co_return plan->message;
}

runtime::Task<std::expected<std::vector<std::string>, std::string>> create_user(
    ssh::SessionManager& sessions, store::Server server, NewUser user) {
  auto loading = load_users_directory(sessions, server);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(loaded.error());
  const auto& directory = loaded->first;
  // Plain name lists for the plan, which can so compare the new account with what exists on the
  // server.
  std::vector<std::string> names, groups;
  for (const auto& a : directory.users) names.push_back(a.name);
  for (const auto& g : directory.groups) groups.push_back(g.name);
  auto plan = plan_create_user(user, names, groups, directory.admin_groups);
  if (!plan) co_return std::unexpected(plan.error());

  auto creating = users_run_script(sessions, server, plan->script, 60s, std::nullopt, true);
  auto created = co_await std::move(creating);
  // The last point that answers an error. From here on the account exists, so later problems
  // become warnings and the remaining steps are still tried.
  if (created.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(created));

  std::vector<std::string> warnings;
  // The password travels on standard input as "name:password" and a line feed, the form chpasswd
  // reads, so it does not appear in the command line. A missing or empty password skips the step.
  if (user.password && !user.password->empty()) {
    auto setting = users_run_script(sessions, server, std::string(kChpasswdCommand), 30s,
                                    user.name + ":" + *user.password + "\n", true);
    auto set = co_await std::move(setting);
    if (set.exit_code != 0)
      warnings.push_back("The password was not set: " + ssh::exec_output_error_text(set));
  }
  if (!plan->key_lines.empty()) {
    // The append script stops when the home folder does not exist, so without one the keys get a
    // warning straight away.
    if (user.create_home) {
      auto adding = users_run_script(sessions, server, build_append_keys_script(user.name), 40s,
                                     join(plan->key_lines, "\n") + "\n", true);
      auto added = co_await std::move(adding);
      // The count line is printed last by the inner script, so its presence shows that the script
      // reached its end.
      if (added.exit_code != 0 || added.stdout_text.find("QUARN_KEYS_ADDED") == std::string::npos)
        warnings.push_back("The SSH keys were not added: " + ssh::exec_output_error_text(added));
    } else {
      warnings.emplace_back("SSH keys were not added because no home folder was created.");
    }
  }
  // The account is kept even when no group could give it admin rights; the caller learns of it
  // here.
  if (user.admin && directory.admin_groups.empty())
    warnings.emplace_back(
        "Admin rights were not granted: this server has no sudo/wheel/admin group that sudo "
        "recognises.");
  co_return warnings;
}

}  // namespace quarn::users
