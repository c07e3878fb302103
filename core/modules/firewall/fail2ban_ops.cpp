/*
 * Builds the shell text that installs, starts and bans with fail2ban, and checks the values that
 * go into it. Nothing here contacts a server: the functions return a script, a command, a parsed
 * value or a refusal text, and running them is left to the caller. The checks and the builders are
 * separate calls, so a jail name or a ban address has to be tested before its command is built.
 */
#include "core/modules/firewall/fail2ban_ops.hpp"

#include <re2/re2.h>

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

namespace {

// An existing quarn.local is kept, so the jail text is written on the first install and not over
// later edits. Because of set -e, a configuration that fails "fail2ban-client -t" ends the script
// before the service is restarted.
constexpr std::string_view kInstall = R"sh(
set -e
if ! command -v fail2ban-client >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1; then export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; apt-get install -y fail2ban
  elif command -v dnf >/dev/null 2>&1; then dnf install -y epel-release || true; dnf install -y fail2ban
  elif command -v yum >/dev/null 2>&1; then yum install -y epel-release || true; yum install -y fail2ban
  elif command -v apk >/dev/null 2>&1; then apk add fail2ban
  else echo "No supported package manager found (apt-get, dnf, yum, apk)."; exit 1; fi
fi
mkdir -p /etc/fail2ban/jail.d
f=/etc/fail2ban/jail.d/quarn.local
if [ ! -f "$f" ]; then
  printf '%s' @FILE@ > "$f"
  # Without a classic auth log, read sshd failures from the journal.
  if [ ! -f /var/log/auth.log ] && [ ! -f /var/log/secure ] && [ -d /run/systemd/system ]; then echo "backend = systemd" >> "$f"; fi
fi
fail2ban-client -t
if [ -d /run/systemd/system ]; then systemctl enable fail2ban; systemctl restart fail2ban
else rc-update add fail2ban default 2>/dev/null || true; PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service fail2ban restart; fi
i=0; until fail2ban-client ping >/dev/null 2>&1 || [ $i -ge 80 ]; do i=$((i+1)); done
echo; fail2ban-client status sshd
)sh";

// An init script's exit status is not the answer (one can exit 0 from a start that failed): the
// server's own ping is.
constexpr std::string_view kStart =
    "if [ -d /run/systemd/system ]; then systemctl enable --now fail2ban; else rc-update add "
    "fail2ban default 2>/dev/null; PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service fail2ban start; fi || exit $?\n"
    "i=0; until fail2ban-client ping >/dev/null 2>&1; do i=$((i+1)); if [ $i -ge 20 ]; then "
    "echo 'fail2ban is not running after the start.' >&2; exit 1; fi; sleep 1; done";

}  // namespace

std::expected<JailSettings, std::string> read_jail_settings(std::string_view bantime,
                                                            std::string_view findtime,
                                                            std::string_view maxretry) {
  // One whole number with at most one unit letter: "600" and "1h" match, "1h30m" and "1.5h" do
  // not.
  static const RE2 time_shape(R"(^(-1|[0-9]+[smhdw]?)$)");
  JailSettings settings;
  settings.bantime = std::string(trim_blanks(bantime));
  settings.findtime = std::string(trim_blanks(findtime));
  // The shape lets -1 through for both times, so the find time needs its own test: a permanent ban
  // has a meaning, an endless search window is refused.
  if (!RE2::FullMatch(settings.bantime, time_shape) ||
      !RE2::FullMatch(settings.findtime, time_shape) || settings.findtime == "-1")
    return std::unexpected(
        "Use seconds or a number with a unit (s, m, h, d, w), for example 600 or 1h. A ban time "
        "of -1 means permanent.");
  const auto retries = parse_unsigned(trim_blanks(maxretry), 0xFFFFFFFFu);
  // The range is settled before the cast below, so narrowing to 32 bits cannot change the number;
  // 0 and 1001 are both refused.
  if (!retries || *retries < 1 || *retries > 1000)
    return std::unexpected("Max retries must be a number from 1 to 1000.");
  settings.maxretry = static_cast<std::uint32_t>(*retries);
  return settings;
}

std::vector<std::uint16_t> sshd_jail_ports(const FirewallCache& cache,
                                           const std::string& server_id) {
  // The callback copies the entry out, so the reading can be used after with_entry has returned. A
  // null entry becomes an empty optional.
  auto found = cache.with_entry(server_id, [](const FirewallCacheEntry* entry) {
    return entry ? std::optional<FirewallCacheEntry>(*entry) : std::nullopt;
  });
  if (!found) return {22};
  return ssh_port_list(found->status, found->session);
}

std::string fail2ban_install_script(std::string_view jail_text) {
  std::string script(kInstall);
  // Quoting makes the whole jail text one shell word, the single argument of printf '%s', so its
  // line breaks and quotes reach the file unchanged.
  const std::string quoted = ssh::shell_single_quote(jail_text);
  // The search goes on behind the inserted text. With a match at 10 and 30 quoted characters it
  // resumes at 40, so a "@FILE@" inside the jail text is neither replaced nor able to keep the
  // loop running.
  for (size_t at = script.find("@FILE@"); at != std::string::npos;
       at = script.find("@FILE@", at + quoted.size()))
    script.replace(at, 6, quoted);
  return script;
}

std::string_view fail2ban_start_script() { return kStart; }

bool valid_jail_name(std::string_view name) {
  // The whole name must match, which refuses an empty name, blanks, slashes and quotes.
  static const RE2 shape(R"(^[A-Za-z0-9_.\-]+$)");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), shape);
}

std::optional<std::string> ban_lockout(const std::optional<SessionPath>& session,
                                       std::string_view ip) {
  // An unknown session gives no refusal, since there is no client address to compare with. The
  // test is containment and not equality, so a range around the client counts too.
  if (!session || !address_spec_contains(ip, session->client_ip)) return std::nullopt;
  return ssh::fill("{} is the address this connection comes from ({}). Banning it would lock you out.",
                   ip, session->client_ip);
}

std::string fail2ban_ban_command(std::string_view jail, std::string_view ip, bool ban) {
  return ssh::fill("fail2ban-client set {} {} {}", ssh::shell_single_quote(jail),
                   ban ? "banip" : "unbanip", ssh::shell_single_quote(ip));
}

}  // namespace quarn::firewall
