#include "core/modules/firewall/rollback_scripts.hpp"

#include <algorithm>

#include "core/ssh/host_text.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::firewall {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// undo.sh claims the folder first: when the cancel got there before it, it leaves everything as
// it is. The firewall's files are put back only from copies that exist.
constexpr std::string_view kArm = R"sh(set -e
trap 'exit 1' HUP INT TERM
d=@DIR@
mkdir -p "$d"; chmod 700 /var/lib/quarn/fw-rollback "$d"
@SAVE@
cat > "$d/undo.sh" <<QUARN_UNDO
#!/bin/sh
PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"; export PATH
d="$d"; R="$R"
mkdir "\$d/claim" 2>/dev/null || exit 0
date > "\$d/started"
@RESTORE@
date > "\$d/fired"
QUARN_UNDO
chmod 700 "$d/undo.sh"
if command -v systemd-run >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  systemd-run --quiet --on-active=@DELAY@ --timer-property=AccuracySec=1s --unit=@UNIT@ --description="Quarn firewall rollback" /bin/sh "$d/undo.sh"
else
  nohup setsid sh -c "timeout @DELAY@ tail -f /dev/null; exec /bin/sh '$d/undo.sh'" >/dev/null 2>&1 &
  echo $! > "$d/pid"
fi
echo QUARN_ROLLBACK_ARMED
)sh";

constexpr std::string_view kUfwSave = R"sh(R=/etc/ufw; [ -f "$R/user.rules" ] || R=/lib/ufw
cp -p "$R/user.rules" "$d/user.rules"; cp -p "$R/user6.rules" "$d/user6.rules"
cp -p /etc/default/ufw "$d/default-ufw"; cp -p /etc/ufw/ufw.conf "$d/ufw.conf")sh";

constexpr std::string_view kUfwRestore = R"sh(cp -p "$d/user.rules" "$R/user.rules"; cp -p "$d/user6.rules" "$R/user6.rules"
cp -p "$d/default-ufw" /etc/default/ufw; cp -p "$d/ufw.conf" /etc/ufw/ufw.conf
)sh";

constexpr std::string_view kFirewalldSave = R"sh(cp -a /etc/firewalld "$d/firewalld")sh";

constexpr std::string_view kFirewalldRestore =
    R"sh(if [ -d "$d/firewalld" ]; then rm -rf /etc/firewalld; cp -a "$d/firewalld" /etc/firewalld; fi
)sh";

// The claim decides: when the cancel makes it, the restore has not begun and never will; when it
// fails, the restore has begun (or the folder is gone), and the cancel leaves it alone.
constexpr std::string_view kCancel = R"sh(d=@DIR@
if [ ! -d "$d" ]; then systemctl stop @UNIT@.timer >/dev/null 2>&1; echo QUARN_ROLLBACK_CANCELLED; exit 0; fi
if mkdir "$d/claim" 2>/dev/null; then
  systemctl stop @UNIT@.timer >/dev/null 2>&1
  if [ -f "$d/pid" ]; then p=$(cat "$d/pid"); kill "$p" 2>/dev/null; pkill -s "$p" 2>/dev/null; fi
  echo QUARN_ROLLBACK_CANCELLED
else
  # The undo already started: let it finish instead of racing it.
  w=0; while [ ! -f "$d/fired" ] && [ $w -lt 45 ]; do timeout 1 tail -f /dev/null; w=$((w+1)); done
  echo QUARN_ROLLBACK_FIRED
fi
rm -rf "$d"
)sh";

}  // namespace

std::string new_rollback_id() {
  std::string hex = ssh::new_id_text();
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return hex.substr(0, 10);
}

bool valid_rollback_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string rollback_dir(std::string_view id) {
  return std::string(rollback_parent) + "/" + std::string(id);
}

std::string rollback_unit(std::string_view id) { return "quarn-fw-rollback-" + std::string(id); }

std::string rollback_arm_script(std::string_view id, bool firewalld, bool active_before) {
  std::string restore(firewalld ? kFirewalldRestore : kUfwRestore);
  if (firewalld)
    restore += active_before ? "firewall-cmd --reload || systemctl restart firewalld"
                             : "systemctl disable --now firewalld";
  else
    restore += active_before ? "ufw --force enable; ufw reload" : "ufw --force disable";
  replace_all(restore, "$", "\\$");
  std::string script(kArm);
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@SAVE@", firewalld ? kFirewalldSave : kUfwSave);
  replace_all(script, "@RESTORE@", restore);
  replace_all(script, "@DELAY@", std::to_string(rollback_delay_seconds));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_cancel_script(std::string_view id) {
  std::string script(kCancel);
  replace_all(script, "@DIR@", ssh::shell_single_quote(rollback_dir(id)));
  replace_all(script, "@UNIT@", rollback_unit(id));
  return script;
}

std::string rollback_poll_script(std::string_view id) {
  return "d=" + ssh::shell_single_quote(rollback_dir(id)) +
         "; if [ -f \"$d/fired\" ]; then echo QUARN_ROLLBACK_FIRED; rm -rf \"$d\"; else echo "
         "QUARN_ROLLBACK_PENDING; fi";
}

}  // namespace quarn::firewall
