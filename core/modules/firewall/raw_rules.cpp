/*
 * Holds two fixed shell scripts: one prints the packet filter rules with the tools it finds, the
 * other installs ufw through the first package manager it finds.
 */
#include "core/modules/firewall/raw_rules.hpp"

namespace quarn::firewall {

// Errors of the main listings go into the output, so a refused listing shows its reason. The nat
// and mangle tables appear only if more than ACCEPT chain policies is left.
std::string_view raw_rules_script() {
  return R"sh(
found=0
if command -v nft >/dev/null 2>&1; then found=1; echo "# nft list ruleset"; nft list ruleset 2>&1; echo; fi
if command -v iptables >/dev/null 2>&1; then found=1; echo "# iptables -S"; iptables -S 2>&1; echo
  for t in nat mangle; do o=$(iptables -t $t -S 2>/dev/null | grep -v '^-P .* ACCEPT$'); [ -n "$o" ] && { printf '%s\n' "# iptables -t $t -S"; printf '%s\n' "$o"; echo; }; done
fi
if command -v ip6tables >/dev/null 2>&1; then echo "# ip6tables -S"; ip6tables -S 2>&1; fi
[ $found = 1 ] || echo "QUARN_NO_RAW_TOOL"
)sh";
}

// `set -e` stops at a failing command; `|| true` exempts epel-release, so ufw is still tried
// without it.
std::string_view ufw_install_script() {
  return R"sh(
set -e
if command -v apt-get >/dev/null 2>&1; then export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; apt-get install -y ufw
elif command -v dnf >/dev/null 2>&1; then dnf install -y epel-release || true; dnf install -y ufw
elif command -v yum >/dev/null 2>&1; then yum install -y epel-release || true; yum install -y ufw
elif command -v apk >/dev/null 2>&1; then apk add ufw
else echo "No supported package manager found (apt-get, dnf, yum, apk)."; exit 1; fi
echo; echo "ufw is installed. It stays inactive until you enable it."; ufw status
)sh";
}

}  // namespace quarn::firewall
