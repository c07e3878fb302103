#include "core/modules/quick/fail2ban.hpp"

#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

// Globbing is off: the jail names and addresses are split at blanks, never expanded.
const std::string_view kFail2banBansScript = R"sh(
LC_ALL=C; export LC_ALL; set -f
J=$(fail2ban-client status 2>&1) || { echo "$J"; exit 1; }
for j in $(echo "$J" | sed -n 's/.*Jail list:[[:space:]]*//p' | tr -d ' \t' | tr ',' ' '); do
  echo "JAIL|$j"
  for ip in $(fail2ban-client status "$j" 2>/dev/null | sed -n 's/.*Banned IP list:[[:space:]]*//p'); do echo "BAN|$j|$ip"; done
done
)sh";

namespace {

constexpr std::string_view kInstallPackage = R"sh(
export DEBIAN_FRONTEND=noninteractive
if command -v apt-get >/dev/null 2>&1; then apt-get update -q && apt-get install -y fail2ban || exit 1
elif command -v dnf >/dev/null 2>&1; then dnf -y install fail2ban || { dnf -y install epel-release && dnf -y install fail2ban; } || exit 1
elif command -v yum >/dev/null 2>&1; then yum -y install epel-release; yum -y install fail2ban || exit 1
elif command -v apk >/dev/null 2>&1; then apk add fail2ban || exit 1
else echo "No supported package manager found."; exit 1; fi
)sh";

// The jail text of the Firewall page's install, then the lines that only the server can tell.
constexpr std::string_view kJailLines = R"sh(
  if [ ! -f /var/log/auth.log ] && [ ! -f /var/log/secure ]; then echo "backend = systemd"; fi
  if [ -n "$CLIENT" ]; then echo "ignoreip = 127.0.0.1/8 ::1 $CLIENT"; fi
)sh";

constexpr std::string_view kStartAndCheck = R"sh(
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  { systemctl enable fail2ban && systemctl restart fail2ban; } || exit 1
else
  rc-update add fail2ban default 2>/dev/null; rc-service fail2ban restart || exit 1
fi
i=0; while [ $i -lt 200 ]; do fail2ban-client ping >/dev/null 2>&1 && break; i=$((i+1)); done
fail2ban-client status sshd
)sh";

}  // namespace

std::vector<BanEntry> ban_lines(std::string_view output) {
  std::vector<BanEntry> out;
  for (auto& fields : quick_marker_lines(output))
    if (fields.size() >= 3 && fields[0] == "BAN")
      out.push_back({std::move(fields[1]), std::move(fields[2])});
  return out;
}

bool is_valid_ban_address(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> unban_command(std::string_view jail, std::string_view ip) {
  if (!firewall::valid_jail_name(jail) || !is_valid_ban_address(ip))
    return std::unexpected(std::string(kInvalidBan));
  return firewall::fail2ban_ban_command(jail, ip, false) + " 2>&1";
}

std::string fail2ban_install_script(std::string_view client_address, std::string_view jail_text) {
  const std::string client =
      is_valid_ban_address(client_address) ? ssh::shell_single_quote(client_address) : "''";
  std::string script = "CLIENT=" + client + "\n";
  script += kInstallPackage;
  script += "f='";
  script += firewall::managed_jail_path;
  script += "'\n";
  // A file that is there already holds the Firewall page's settings: it stays as it is.
  script += "if [ -f \"$f\" ]; then echo \"$f is already there and stays as it is.\"\nelse\n  { printf '%s' ";
  script += ssh::shell_single_quote(jail_text);
  script += kJailLines;
  script += "  } | (\n";
  script += firewall::jail_file_script(false);
  script += ") || exit 1\nfi";
  script += kStartAndCheck;
  return script;
}

json::Document to_json(const std::vector<BanEntry>& bans) {
  json::Document out = json::Document::array();
  for (const auto& ban : bans) {
    json::Document entry = json::Document::object();
    entry["jail"] = ban.jail;
    entry["ip"] = ban.ip;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quarn::quick
