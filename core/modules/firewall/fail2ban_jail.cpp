#include "core/modules/firewall/fail2ban_jail.hpp"

#include "core/ssh/whole_write.hpp"

namespace quarn::firewall {

std::string sshd_jail_text(const std::vector<std::uint16_t>& ports, std::string_view bantime,
                           std::string_view findtime, std::uint32_t maxretry) {
  std::string port_list;
  for (auto port : ports) {
    if (!port_list.empty()) port_list += ',';
    port_list += std::to_string(port);
  }
  if (port_list.empty()) port_list = "ssh";
  std::string text = "# Managed by Quarn\n[sshd]\nenabled = true\n";
  text += "port = " + port_list + "\n";
  text += "bantime = " + std::string(bantime) + "\n";
  text += "findtime = " + std::string(findtime) + "\n";
  text += "maxretry = " + std::to_string(maxretry) + "\n";
  return text;
}

namespace {

// The new text is assembled in a temporary file, then written through the whole-write functions:
// beside the real file (a link's target, so that a linked jail stays linked) under a name fail2ban
// does not read, with the old file's owner and mode (644 when new), and renamed over it, so
// fail2ban never reads a half-written jail. Nothing changes before the old file is copied whole
// and the new text is whole in its temporary file: a full /tmp that cut it would otherwise put an
// empty or short jail in place, which fail2ban accepts.
// A run that a stop or a time limit ends takes its temporary files with it, and puts the old file
// back when the new one is in place but not yet accepted. The old text goes back in place whole
// or not at all (a copy in place on a full disk would leave it cut while the run said it was
// restored); one that cannot go back is kept in its temporary file, which the run names.
constexpr std::string_view kWriteAndTest = R"sh(
f=/etc/fail2ban/jail.d/quarn.local; b=""; n=""; had=0; put=0
restore() {
  put=0
  if [ $had = 0 ]; then rm -f -- "$f"; return 0; fi
  qn_copy "$b" "$f" && return 0
  printf '%s\n' "The previous jail file could not be put back; its text is kept in $b." >&2; b=""; return 1
}
qf_said() { if [ "$2" = 0 ]; then printf '%s\n' "$1 and the previous file was restored." >&2; else printf '%s\n' "$1." >&2; fi; }
qf_end() { [ $put = 0 ] || restore; [ -z "$n" ] || rm -f -- "$n"; [ -z "$b" ] || rm -f -- "$b"; qn_end; }
trap qf_end EXIT
mkdir -p /etc/fail2ban/jail.d
b=$(mktemp) && n=$(mktemp) || { printf '%s\n' "No temporary file could be made, so the jail file was not changed." >&2; exit 1; }
if [ -f "$f" ]; then
  cp -p -- "$f" "$b" || { printf '%s\n' "The jail file could not be copied aside, so it was not changed." >&2; exit 1; }
  had=1
fi
cat > "$n" || { printf '%s\n' "The new settings could not be copied to the temporary folder, so the jail file was not changed." >&2; exit 1; }
if [ $had = 1 ]; then for k in backend ignoreip; do
  if ! grep -Eq "^[[:space:]]*$k[[:space:]]*=" "$n"; then
    grep -E "^[[:space:]]*$k[[:space:]]*=" "$b" >> "$n"
    [ $? -le 1 ] || { printf '%s\n' "The old $k line could not be kept, so the jail file was not changed." >&2; exit 1; }
  fi
done; fi
if ! qn_take "$f" "$(wc -c < "$n")" < "$n" || ! qn_put; then printf '%s\n' "The jail file could not be written, so it was not changed." >&2; exit 1; fi
put=1
if ! out=$(fail2ban-client -t 2>&1); then r=0; restore || r=1; printf '%s\n' "$out" | grep -v 'WARNING' | tail -5 >&2; qf_said "The settings were rejected by fail2ban" $r; exit 1; fi
)sh";

constexpr std::string_view kReload = R"sh(if ! out=$(fail2ban-client reload 2>&1); then r=0; restore || r=1; fail2ban-client reload >/dev/null 2>&1; printf '%s\n' "$out" | tail -5 >&2; qf_said "fail2ban could not reload" $r; exit 1; fi
)sh";

constexpr std::string_view kDone = "put=0; echo QUARN_F2B_OK\n";

}  // namespace

std::string_view jail_file_script(bool reload) {
  static const std::string with_reload = ssh::whole_write_functions() + std::string(kWriteAndTest) +
                                         std::string(kReload) + std::string(kDone);
  static const std::string without_reload =
      ssh::whole_write_functions() + std::string(kWriteAndTest) + std::string(kDone);
  return reload ? with_reload : without_reload;
}

}  // namespace quarn::firewall
