/*
 * Applies a planned firewall change over SSH and decides whether it may stay. For a guarded plan,
 * apply_change arms a timed restore on the server, runs the command, tests SSH and then cancels
 * the restore; a failed test leaves it armed and returns its id and deadline, which rollback_watch
 * needs to learn how it ended. delete_by_number sends its deletions through apply_change one after
 * another. The server's answers are recognised by marker words in the output, so those must agree
 * with the scripts.
 */
#include "core/modules/firewall/guarded_apply.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/firewall/runner.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/modules/firewall/ufw_numbered.hpp"
#include "core/ssh/connection_test.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

bool has(const ssh::ExecOutput& output, std::string_view marker) {
  return output.stdout_text.find(marker) != std::string::npos;
}

// Kept alive by the caller: context, server.
runtime::Task<ssh::ExecOutput> run_root(ApplyContext& context, const store::Server& server,
                                        std::string script, std::chrono::seconds limit) {
  auto run = firewall_run(context.sessions, server, with_prefix(script), std::nullopt, limit, true);
  auto output = co_await std::move(run);
  co_return output;
}

// None when a brand-new login works, else why it failed. Kept alive by the caller: context.
runtime::Task<std::optional<std::string>> login_failure(ApplyContext& context, store::Server server) {
  // The test gets the server record and saved secrets but not the session manager, so an existing
  // session cannot stand in for a login that no longer works.
  const auto saved = secrets::load_server_secrets(context.credentials, server.id);
  auto test = ssh::test_connection(server, saved, context.login_limit, context.credentials);
  auto result = co_await std::move(test);
  if (!result.error) co_return std::nullopt;
  co_return ssh::connect_error_text(*result.error);
}

// Kept alive by the caller: context.
runtime::Task<bool> fresh_login(ApplyContext& context, store::Server server) {
  auto trying = login_failure(context, std::move(server));
  const auto failure = co_await std::move(trying);
  co_return !failure;
}

// A restore has run: it is reported as undoing the change only when a brand-new login works
// again; otherwise the answer says in which state the server is. Kept alive by the caller: context.
runtime::Task<ApplyOutcome> restored_outcome(ApplyContext& context, store::Server server,
                                             std::string message) {
  std::optional<std::string> failure;
  // Two tries with 3 s between them give a restore that has just run a moment to take effect.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      auto pause = runtime::sleep_for(3s);
      co_await std::move(pause);
    }
    auto trying = login_failure(context, server);
    failure = co_await std::move(trying);
    if (!failure) co_return ApplyOutcome::reverted(std::move(message));
  }
  // Both tries failed to get here, so the failure holds the text of the second one.
  co_return ApplyOutcome::failed(
      "Rollback",
      ssh::fill("The server restored the previous firewall state, but a brand-new SSH login to "
                "{}:{} still fails ({}), so new SSH logins are still locked out. The existing "
                "connection works: keep it open and allow SSH in the firewall before you close it.",
                server.host, server.port, *failure));
}

// An empty result means the run was not refused. Callers ask this before they look at the exit
// code, so that a server held by another change is reported as busy and not as a failed command.
std::optional<ApplyOutcome> refused_while_busy(const RunPlan& plan, const ssh::ExecOutput& output) {
  if (auto busy = changes::change_busy(output.stdout_text))
    return ApplyOutcome::failed(plan.title, changes::change_busy_text(*busy, true));
  return std::nullopt;
}

// The port that sshd listens on now, as the existing session sees it: the server port of its own
// connection, and the ports of sshd's configuration. Kept alive by the caller: context, server.
runtime::Task<std::uint16_t> port_to_check(ApplyContext& context, const store::Server& server) {
  auto asking = firewall_run(context.sessions, server, "printf '%s\\n' \"QUARN_SSHCONN|$SSH_CONNECTION\"",
                             std::nullopt, 12s, false);
  const auto own = co_await std::move(asking);
  // "sshd -T" prints the effective configuration with a line for each port, and awk turns those
  // lines into markers that check_ssh_port can read.
  auto listing = run_root(context, server,
                          "sshd -T 2>/dev/null | awk '$1==\"port\"{print \"QUARN_LISTEN|\" $2}'", 15s);
  const auto listed = co_await std::move(listing);
  // The first output ends in a line break when its command ran, so the joined text keeps each
  // marker at the start of a line.
  co_return check_ssh_port(server.port, own.stdout_text + listed.stdout_text);
}

// Takes the probe's place behind a jump host, so that the joint wait in apply_change has two tasks
// in both cases. Its result has both flags false.
runtime::Task<PortProbe> skipped_probe() { co_return PortProbe{}; }

// Passing needs a live session plus either a full login or an SSH banner. A failed login with a
// banner still passes, as the banner shows that the port is reachable. With a jump host the probe
// is empty, so the login alone decides.
std::string check_text(bool alive, bool login, const PortProbe& probe, bool jump,
                       const store::Server& server, bool& passed) {
  passed = false;
  if (!alive) return "The existing connection stopped responding after the change.";
  passed = true;
  if (login) return ssh::fill("A brand-new SSH login to {}:{} succeeded.", server.host, server.port);
  if (probe.connected && probe.banner)
    return ssh::fill("A new connection to {}:{} reached the SSH service.", server.host, server.port);
  // From here on the existing session works but new connections do not; the remaining branches
  // only choose the wording.
  passed = false;
  if (jump)
    return ssh::fill("A brand-new SSH login to {}:{} through the jump host failed.", server.host,
                       server.port);
  if (probe.connected)
    return ssh::fill(
        "A new connection to {}:{} opened but the SSH service never answered, so new logins are "
        "being dropped.",
        server.host, server.port);
  return ssh::fill("A new connection to {}:{} was refused or timed out.", server.host, server.port);
}

}  // namespace

std::string cancel_failure_text(const ssh::ExecOutput& cancelled) {
  constexpr std::string_view marker = "QUARN_ROLLBACK_UNKNOWN|";
  for (auto line : split_at(cancelled.stdout_text, '\n')) {
    if (!line.starts_with(marker)) continue;
    // "QUARN_ROLLBACK_UNKNOWN|no space" ends the text with ": no space"; with nothing after the
    // bar the colon is left out as well.
    const auto why = trim_blanks(line.substr(marker.size()));
    return "the server could not tell whether its restore had begun, so the restore stays armed" +
           (why.empty() ? std::string() : ": " + std::string(why));
  }
  return ssh::exec_output_error_text(cancelled);
}

// With record port 2222, a session that came in on 22 and sshd listening on 22, the answer is
// 2222, as for a forwarded port. If sshd now listens on 2200 alone, the session's port is gone and
// the answer is 2200.
std::uint16_t check_ssh_port(std::uint16_t record_port, std::string_view output) {
  std::optional<std::uint16_t> own;
  std::vector<std::uint16_t> listening;
  auto number = [](std::string_view text) -> std::optional<std::uint16_t> {
    unsigned value = 0;
    const auto end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // The text must be used up to its end, so "22x" is rejected, as are 0 and numbers above 65535
    // that would not survive the cast.
    if (parsed.ec != std::errc() || parsed.ptr != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };
  for (auto line : split_at(output, '\n')) {
    line = trim_blanks(line);
    if (line.starts_with("QUARN_SSHCONN|")) {
      // sshd sets SSH_CONNECTION to client address, client port, server address and server port,
      // so the last word is the port the session came in on. An empty variable leaves no blank to
      // find, and the port stays unknown.
      const size_t last = line.rfind(' ');
      own = last == std::string_view::npos ? std::nullopt : number(line.substr(last + 1));
    } else if (line.starts_with("QUARN_LISTEN|")) {
      // 13 is the length of "QUARN_LISTEN|". A bad number is skipped without dropping the other
      // ports.
      if (auto port = number(line.substr(13))) listening.push_back(*port);
    }
  }
  if (listening.empty()) return record_port;
  const auto listens = [&](std::uint16_t port) {
    return std::find(listening.begin(), listening.end(), port) != listening.end();
  };
  // The record's port reaches sshd (perhaps through a forward to another port) while the port
  // its own connection came in on is still one sshd listens on.
  if (own ? listens(*own) : listens(record_port)) return record_port;
  return listening.front();
}

// Wall-clock time, because a deadline made in apply_change is compared with a later reading in
// rollback_watch.
std::uint64_t epoch_millis_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string done_message(const ssh::ExecOutput& output) {
  for (auto line : split_at(trim_blanks(output.stdout_text), '\n')) {
    auto text = trim_blanks(line);
    if (!text.empty()) return std::string(text);
  }
  return "Done.";
}

runtime::Task<PortProbe> probe_ssh_port(std::string host, std::uint16_t port) {
  PortProbe result;
  auto executor = co_await asio::this_coro::executor;
  // The socket lives outside the try block so that it can still be closed after an exception.
  asio::ip::tcp::socket socket(executor);
  try {
    asio::ip::tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    // One limit of 5 s covers the name lookup and the connection together.
    timer.expires_after(5s);
    auto resolve = resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    auto connect = [&]() -> runtime::Task<void> {
      auto endpoints = co_await std::move(resolve);
      auto connecting = asio::async_connect(socket, endpoints, asio::use_awaitable);
      co_await std::move(connecting);
    };
    auto wait = timer.async_wait(asio::use_awaitable);
    // The || operator takes the first side that succeeds and cancels the other. A refused
    // connection is no success, so it ends with the timer as well.
    auto race = connect() || std::move(wait);
    auto first = co_await std::move(race);
    // Index 0 is the connection; any other index means the time ran out, and both flags stay
    // false.
    if (first.index() != 0) co_return result;
    result.connected = true;
    std::array<char, 64> buffer{};
    // The timer is set again, so the read gets its own 5 s and not what the connection left over.
    timer.expires_after(5s);
    auto read = socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    auto read_wait = timer.async_wait(asio::use_awaitable);
    auto read_race = std::move(read) || std::move(read_wait);
    auto got = co_await std::move(read_race);
    if (got.index() == 0) {
      const size_t n = std::get<0>(got);
      // An SSH server opens with a line that starts with "SSH-". The length test comes first, so a
      // shorter first read counts as no banner.
      result.banner = n >= 4 && std::string_view(buffer.data(), 4) == "SSH-";
    }
  } catch (const std::exception&) {
  }
  // After an exception the result keeps what had been proved by then. Passing an error code stops
  // the close from throwing.
  asio::error_code ignored;
  socket.close(ignored);
  co_return result;
}

// Kept alive by the caller: context.
runtime::Task<ApplyOutcome> apply_change(ApplyContext& context, store::Server server,
                                         RunPlan plan) {
  // The claim marks the server as held by this change, so that a second change is refused as busy.
  const auto claim = changes::new_change_claim(changes::kFirewallChange, firewall_hold_seconds);
  // An unguarded plan is one claimed run without a restore or an SSH test, so its exit code
  // decides the outcome.
  if (!plan.guarded) {
    auto run = run_root(context, server, changes::claimed_script(claim, plan.command), 40s);
    const auto output = co_await std::move(run);
    if (auto refused = refused_while_busy(plan, output)) co_return std::move(*refused);
    if (output.exit_code != 0)
      co_return ApplyOutcome::failed(plan.title + " failed", ssh::exec_output_error_text(output));
    co_return with_unmade_rules(ApplyOutcome::done(plan.title, done_message(output)),
                                output.stdout_text);
  }

  // This id ties the arm, cancel and poll scripts to the same restore.
  const std::string id = new_rollback_id();
  context.progress("Scheduling an automatic rollback on the server\u2026");
  // Prepared before arming because a failed arm needs it too. The added line gives the claim back,
  // so it must run whenever this change ends its own restore.
  const std::string cancel = rollback_cancel_script(id) + changes::change_release_line(claim.token);
  auto arming = run_root(context, server,
                         rollback_arm_script(id, plan.firewalld, plan.active_before, &claim), 40s);
  const auto armed = co_await std::move(arming);
  if (auto refused = refused_while_busy(plan, armed)) co_return std::move(*refused);
  // Both the exit code and the marker are required. The arm may have stopped halfway, so the
  // cancel runs before the failure is reported; its own result does not alter the answer.
  if (armed.exit_code != 0 || !has(armed, "QUARN_ROLLBACK_ARMED")) {
    auto undo = run_root(context, server, cancel, 60s);
    co_await std::move(undo);
    co_return ApplyOutcome::failed(
        plan.title, "Nothing was changed: the automatic rollback could not be scheduled. " +
                        ssh::exec_output_error_text(armed));
  }
  // Counted from the moment the arm has returned. The ull suffix makes the milliseconds a 64-bit
  // product.
  const std::uint64_t deadline = epoch_millis_now() + rollback_delay_seconds * 1000ull;

  context.progress("Applying: " + plan.title + "\u2026");
  // A failing exit code does not end the work here. Part of the change may be in place, so SSH is
  // tested first and the exit code is judged after the cancel.
  auto change = run_root(context, server, plan.command, 45s);
  const auto changed = co_await std::move(change);

  context.progress("Checking that a new SSH connection still gets through\u2026");
  // Behind a jump host a direct connection from the desktop proves nothing about the server, so
  // the port probe is left out and the record's port is kept.
  const bool jump = ssh::parse_jump_host(server).has_value();
  store::Server checked = server;
  if (!jump) {
    auto choosing = port_to_check(context, server);
    checked.port = co_await std::move(choosing);
  }
  auto probing = jump ? skipped_probe() : probe_ssh_port(checked.host, checked.port);
  auto login = fresh_login(context, checked);
  // Both tests run at the same time, which saves time before the restore is due, and && waits for
  // both results.
  auto both = std::move(probing) && std::move(login);
  const auto [probe, logged_in] = co_await std::move(both);
  // Asked over the session manager after the new connections, to learn whether the existing
  // session outlived the change.
  auto echo = firewall_run(context.sessions, server, "echo QUARN_ALIVE", std::nullopt, 12s, false);
  const auto alive_out = co_await std::move(echo);
  const bool alive = has(alive_out, "QUARN_ALIVE");

  bool passed = false;
  const std::string check = check_text(alive, logged_in, probe, jump, checked, passed);
  // The cancel is deliberately not sent: the armed restore is what brings access back. The id and
  // deadline let the caller follow it with rollback_watch.
  if (!passed) co_return ApplyOutcome::reverting(plan.title, check, id, deadline);

  auto cancelling = run_root(context, server, cancel, 70s);
  const auto cancelled = co_await std::move(cancelling);
  // SSH works and the restore is gone, so now a failed command can be reported as such.
  if (has(cancelled, "QUARN_ROLLBACK_CANCELLED")) {
    if (changed.exit_code != 0)
      co_return ApplyOutcome::failed(plan.title, ssh::fill("{} failed: {}", plan.title,
                                                             ssh::exec_output_error_text(changed)));
    co_return with_unmade_rules(
        ApplyOutcome::verified(
            plan.title,
            ssh::fill("{}: done. {} The automatic rollback was cancelled.", plan.title, check)),
        changed.stdout_text);
  }
  // The restore began before the cancel arrived, so the change is undone and a new login has to
  // show whether the server can be reached.
  if (has(cancelled, "QUARN_ROLLBACK_FIRED")) {
    auto judging = restored_outcome(
        context, checked,
        ssh::fill("The check took longer than {} s, so the server already restored the previous "
                  "firewall state.",
                  rollback_delay_seconds));
    co_return co_await std::move(judging);
  }
  // Neither marker came back, so the restore may still fire. The answer is therefore reverting and
  // not verified, although the SSH test passed.
  co_return ApplyOutcome::reverting(
      plan.title,
      ssh::fill("The change works, but the scheduled rollback could not be cancelled ({}).",
                cancel_failure_text(cancelled)),
      id, deadline);
}

// Kept alive by the caller: context.
runtime::Task<ApplyOutcome> delete_by_number(ApplyContext& context, store::Server server,
                                             NumberedDelete plan) {
  // This answer stands when there are no targets; otherwise the outcome of the last deletion is
  // returned.
  ApplyOutcome reply = ApplyOutcome::nothing("Nothing was removed.");
  for (const auto& target : plan.targets) {
    // Deleting a rule renumbers those behind it: once rule 2 is gone, the old rule 3 is number 2.
    // The list is therefore read again for each target.
    auto listing_run = run_root(context, server, "ufw status numbered 2>&1", 30s);
    const auto listing = co_await std::move(listing_run);
    std::vector<NumberedRule> matches;
    if (listing.exit_code == 0) {
      for (auto& line : parse_ufw_numbered(listing.stdout_text))
        if (line.to == target.display_to && line.from == target.display_from &&
            line.action == target.action && line.direction == target.direction)
          matches.push_back(line);
    }
    // No match means the rule has gone, and two matches leave it unclear which one is meant.
    // Either way the work stops, and earlier deletions stay.
    if (listing.exit_code != 0 || matches.size() != 1)
      co_return ApplyOutcome::failed(
          "Delete rule",
          "The rule list changed while deleting. Nothing more was removed; review the list.");
    const auto number = std::to_string(matches.front().number);
    // With a guarded plan, each deletion arms, tests and cancels its own restore before the next
    // begins.
    auto deleting = apply_change(
        context, server,
        RunPlan{"Delete rule " + number, "ufw --force delete " + number, plan.guarded,
                plan.firewalld, plan.active_before});
    reply = co_await std::move(deleting);
    // Anything but a settled success stops the loop. After a reverting answer, for example, the
    // pending restore could put rules back and shift the numbers again.
    if (reply.kind != ApplyOutcome::Kind::done && reply.kind != ApplyOutcome::Kind::verified)
      co_return reply;
  }
  co_return reply;
}

// Kept alive by the caller: context.
runtime::Task<ApplyOutcome> rollback_watch(ApplyContext& context, store::Server server,
                                           std::string rollback_id, std::uint64_t deadline) {
  ssh::SessionManager& sessions = context.sessions;
  const std::uint64_t now = epoch_millis_now();
  // The values are unsigned, so a deadline already past must become 0 instead of wrapping round.
  // With 6000 ms left the first wait is 11 s; past the deadline it is 5 s.
  const std::uint64_t remaining = deadline > now ? deadline - now : 0;
  auto first_wait = runtime::sleep_for(std::chrono::milliseconds(remaining) + 5s);
  co_await std::move(first_wait);
  const std::string poll = rollback_poll_script(rollback_id);
  std::string unchecked = "the server did not answer";
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) {
      auto pause = runtime::sleep_for(4s);
      co_await std::move(pause);
    }
    auto run = firewall_run(sessions, server, poll, std::nullopt, 15s, true);
    const auto output = co_await std::move(run);
    // Fired, unfinished, never and gone are final and return at once. Pending and unknown leave
    // the switch, not the loop, and lead to another look while attempts remain.
    switch (rollback_state(output.stdout_text)) {
      case RollbackState::fired: {
        auto judging = restored_outcome(
            context, server,
            "The server restored the previous firewall state. Your change was undone.");
        co_return co_await std::move(judging);
      }
      case RollbackState::unfinished:
        co_return ApplyOutcome::failed(
            "Rollback",
            "The restore began but could not put the previous firewall configuration back (its "
            "reason is in the system journal), so your change is still in place. The server tries "
            "again when it restarts: restart it, or review the firewall state.");
      case RollbackState::never:
        co_return ApplyOutcome::failed(
            "Rollback",
            "The restore never ran: nothing was left on the server to run it (a restart took its "
            "timer), so your change is still in place. Review the firewall state.");
      case RollbackState::gone:
        co_return ApplyOutcome::failed(
            "Rollback",
            "The rollback could not be checked: it is no longer on the server (another window may "
            "have confirmed it already). Review the firewall state.");
      case RollbackState::pending:
        // The reason is overwritten at each look, so the final message gives the latest one.
        unchecked = "the restore had not finished";
        break;
      case RollbackState::unknown:
        unchecked = ssh::exec_output_error_text(output);
        break;
    }
  }
  co_return ApplyOutcome::failed(
      "Rollback", ssh::fill("The rollback could not be checked ({}). Reconnect to the server and "
                            "review the firewall state.",
                            unchecked));
}

}  // namespace quarn::firewall
