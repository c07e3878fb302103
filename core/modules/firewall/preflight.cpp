/*
 * Reads a server's firewall state and the path of the current SSH session with two scripts that
 * run at the same time. Both outputs are parsed, stored in the cache as one entry and returned
 * together. An incomplete state yields an error text instead, and the cache is left alone.
 */
#include "core/modules/firewall/preflight.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/modules/firewall/runner.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

using namespace std::chrono_literals;

namespace {

// Cuts the client's address out of SSH_CONNECTION and asks for the route to it, which names the
// interface that replies leave by. The route line is skipped when the variable is empty; the
// closing printf then still sets the exit status, which firewall_preflight wants to be 0.
constexpr std::string_view kConnectionProbe =
    R"sh(printf '%s\n' "conn:$SSH_CONNECTION"; c="${SSH_CONNECTION%% *}"; [ -n "$c" ] && printf '%s\n' "route:$(ip -o route get "$c" 2>/dev/null | head -1)"; printf '%s\n' "user:$(id -un)")sh";

}  // namespace

std::string_view connection_probe_script() { return kConnectionProbe; }

std::optional<SessionPath> parse_connection_probe(std::string_view output) {
  std::optional<SessionPath> path;
  std::optional<std::string> iface;
  for (std::string_view line : split_at(output, '\n')) {
    if (line.starts_with("conn:")) {
      auto words = split_words(line.substr(5));
      // The words are client address, client port, server address and server port; the client port
      // is not kept.
      if (words.size() != 4) continue;
      auto port = parse_unsigned(words[3], 65535);
      if (!port) continue;
      path = SessionPath{std::string(words[0]), std::string(words[2]),
                         static_cast<std::uint16_t>(*port), std::nullopt};
    } else if (line.starts_with("route:")) {
      auto words = split_words(line.substr(6));
      // The interface is the word after the first "dev".
      for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "dev") continue;
        if (i + 1 < words.size()) iface = std::string(words[i + 1]);
        break;
      }
    }
  }
  // Filled in after the loop, so the order of the lines does not matter; a route without a valid
  // conn line gives no path.
  if (path) path->iface = iface;
  return path;
}

ProbeDetails probe_details_to(std::shared_ptr<activity::ActivityLog> log, std::string server_name) {
  return [log = std::move(log), server_name = std::move(server_name)](std::string raw) {
    if (!log) return;
    constexpr size_t kKept = 16 * 1024;
    if (raw.size() > kKept) {
      // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
      // character starts at 16383, cut moves from 16384 to 16383 and the character is dropped
      // whole.
      size_t cut = kKept;
      while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
      raw.resize(cut);
    }
    log->record_activity(server_name, "Firewall state cut short", std::move(raw), std::nullopt,
                         activity::ActivityKind::error);
  };
}

// The first non-empty line of stderr is preferred; the exit status is used only when there is
// none.
std::string probe_cut_short_text(const ssh::ExecOutput& output, bool kept) {
  auto why = text::first_nonempty_line(output.stderr_text);
  if (why.empty())
    why = output.exit_code < 0 ? std::string("no exit status arrived")
                               : ssh::fill("exit status {}", output.exit_code);
  return ssh::fill("The firewall state could not be read: the server's answer ended early ({}).{}",
                   why, kept ? " Its raw output is kept in the activity log." : "");
}

runtime::Task<std::expected<Preflight, std::string>> firewall_preflight(
    ssh::SessionManager& sessions, store::Server server, FirewallCache& cache,
    ProbeDetails details) {
  using namespace asio::experimental::awaitable_operators;
  const std::string id = server.id;
  auto connection = firewall_run(sessions, server, with_prefix(kConnectionProbe), std::nullopt,
                                 15s, false);
  auto state = firewall_run(sessions, server, with_prefix(firewall_state_script()), std::nullopt,
                            40s, true);
  auto both = std::move(connection) && std::move(state);
  auto [connection_out, state_out] = co_await std::move(both);
  FirewallStatus status = parse_firewall_status(state_out.stdout_text);
  // The causes are tried in order: a sudo refusal, then a run that printed nothing, then an answer
  // that ended early, whose raw output goes to details if the caller gave one.
  if (!status.complete) {
    auto asking = ssh::sudo_refusal(sessions, server, "Managing the firewall");
    if (auto refusal = co_await std::move(asking)) co_return std::unexpected(*refusal);
    // Nothing came: the run's own error is short and says it.
    if (text::trim_unicode(state_out.stdout_text).empty())
      co_return std::unexpected(ssh::exec_output_error_text(state_out));
    if (details) details(state_out.stdout_text + state_out.stderr_text);
    co_return std::unexpected(probe_cut_short_text(state_out, static_cast<bool>(details)));
  }
  std::optional<SessionPath> session;
  // The session path may be missing: a failed connection probe leaves it empty and the preflight
  // still succeeds.
  if (connection_out.exit_code == 0) session = parse_connection_probe(connection_out.stdout_text);
  // The cache entry is built from copies before the next line moves both values out.
  cache.store(id, FirewallCacheEntry{status, session});
  co_return Preflight{std::move(status), std::move(session)};
}

}  // namespace quarn::firewall
