/*
 * Builds the shell text that lists, refreshes and installs package updates, and reads the listing
 * back. The listing script prints "KEY|field" marker lines, parse_updates_list turns them into an
 * UpdatesInfo, and install_updates_command and to_json both work from that struct. No command is
 * run here: the builders return a command line, or a sentence for the user where there is nothing
 * to run.
 */
#include "core/modules/quick/updates.hpp"

#include <cmath>

#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

// LC_ALL=C keeps the tools' words in English, which the awk patterns match on. A failing package
// tool exits before "END|1" is printed, so that marker stands only after a listing that ran
// through. For apt, "Inst libc6 [2.31-1] (2.31-2 Debian-Security:11/stable [amd64])" becomes
// "PKG|libc6|2.31-1|2.31-2|1". For dnf and yum the architecture is cut from the name only after
// the full "name.arch" was looked up among the security updates. For apk the first field keeps the
// version joined to the name, and both version fields stay empty.
const std::string_view kQuickUpdatesScript = R"sh(
export LC_ALL=C
if command -v apt-get >/dev/null 2>&1; then
  echo "PM|apt"
  # apt-get's status matters: a broken sources list fails it (exit 100) with no "Inst" line, which
  # must not read as a server that is up to date.
  # Its error lines alone, each once (apt repeats them, and a login other than root gets the
  # simulation's four-line note first); the rest of its words when it gave none.
  O=$(apt-get -s -o Debug::NoLocking=true dist-upgrade 2>&1) || { R=$?
    E=$(printf '%s\n' "$O" | awk '/^E: / && !seen[$0]++')
    if [ -z "$E" ]; then E=$(printf '%s\n' "$O" | awk '/^(Reading |Building |NOTE: This is only a simulation|      )/ { next } !seen[$0]++' | tail -n 20); fi
    printf '%s\n' "$E" >&2; exit $R; }
  printf '%s\n' "$O" | awk '$1 == "Inst" {
    cur = ""; new = ""; p = index($0, "("); head = p > 0 ? substr($0, 1, p - 1) : $0
    b = index(head, "["); if (b > 0) { rest = substr(head, b + 1); e = index(rest, "]"); if (e > 0) cur = substr(rest, 1, e - 1) }
    if (p > 0) { rest = substr($0, p + 1); match(rest, /^[^ )]*/); new = substr(rest, 1, RLENGTH) }
    sec = ($0 ~ /-security|Debian-Security/) ? 1 : 0
    print "PKG|" $2 "|" cur "|" new "|" sec
  }'
  S=""
  for f in /var/lib/apt/periodic/update-success-stamp /var/lib/apt/lists/partial /var/lib/apt/lists; do
    S=$(stat -c %Y "$f" 2>/dev/null) && break
    S=""
  done
  printf '%s\n' "CHECKED|$S"
elif command -v dnf >/dev/null 2>&1 || command -v yum >/dev/null 2>&1; then
  if command -v dnf >/dev/null 2>&1; then D=dnf; else D=yum; fi
  printf '%s\n' "PM|$D"
  # check-update exits with 100 when there are updates, 0 when there are none.
  ck() { O=$($D -q check-update "$@" 2>&1); R=$?; [ $R -eq 0 ] || [ $R -eq 100 ] || { printf '%s\n' "$O" | awk '!seen[$0]++' | tail -n 20 >&2; exit $R; }; }
  ck --security
  SEC=$(printf '%s\n' "$O" | awk 'NF == 3 && $1 ~ /\./ { print $1 }')
  ck
  printf '%s\n' "$O" | awk '/^Obsoleting/ { exit } NF == 3 && $1 ~ /\./ { print $1, $2 }' | while read -r na ver; do
    old=$(rpm -q --qf '%{VERSION}-%{RELEASE}' "$na" 2>/dev/null | head -n 1)
    s=0
    if printf '%s\n' "$SEC" | grep -qxF -- "$na"; then s=1; fi
    printf '%s\n' "PKG|${na%.*}|$old|$ver|$s"
  done
  printf '%s\n' "CHECKED|$(date +%s)"
elif command -v apk >/dev/null 2>&1; then
  echo "PM|apk"
  O=$(apk list -u 2>&1) || { R=$?; printf '%s\n' "$O" | tail -n 20 >&2; exit $R; }
  printf '%s\n' "$O" | awk '/\[upgradable from: / { print "PKG|" $1 "|||0" }'
  printf '%s\n' "CHECKED|$(date +%s)"
else
  echo "PM|none"
fi
echo "END|1"
)sh";

// Tries the managers in the same order as the listing script, so both act on the same one. With
// none of them present no branch runs and the status is 0.
const std::string_view kQuickRefreshCommand =
    "if command -v apt-get >/dev/null 2>&1; then apt-get update -q; elif command -v dnf >/dev/null "
    "2>&1; then dnf -q makecache --refresh; elif command -v yum >/dev/null 2>&1; then yum -q "
    "makecache; elif command -v apk >/dev/null 2>&1; then apk update; fi";

namespace {

constexpr std::string_view kNothingToInstall = "There is nothing to install.";
// Nobody is there to answer a prompt: -y answers apt's questions, and the two dpkg options settle
// a changed configuration file by the package's default action or, where there is none, by keeping
// the installed file.
constexpr std::string_view kAptOptions =
    "-y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold";

// The colon admits names with an architecture, such as "libc6:i386".
bool package_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_' || c == ':';
}

// JSON cannot hold infinity or NaN. Infinity passes the "> 0" test in parse_updates_list, so it
// has to be turned into null here.
json::Document number(double value) {
  return std::isfinite(value) ? json::Document(value) : json::Document(nullptr);
}

}  // namespace

// Unknown kinds and short PKG lines are skipped. PM and CHECKED lines need at least two fields, as
// line[1] is read directly.
UpdatesInfo parse_updates_list(std::string_view output) {
  UpdatesInfo info;
  info.complete = output.find("END|1") != std::string_view::npos;
  for (auto& line : quick_marker_lines(output)) {
    const auto& kind = line[0];
    if (kind == "PM") {
      info.manager = line[1];
    } else if (kind == "PKG" && line.size() >= 5) {
      info.packages.push_back({line[1], line[2], line[3], line[4] == "1"});
    } else if (kind == "CHECKED") {
      const auto value = read_double(line[1]);
      // Zero, negative, NaN and unreadable times all leave the field empty, which to_json writes
      // as null.
      info.checked = value && *value > 0 ? value : std::nullopt;
    }
  }
  for (const auto& p : info.packages) info.security_count += p.security ? 1 : 0;
  return info;
}

// A name with a character outside package_char is dropped whole, not repaired: {"openssl", "a b",
// ""} gives 'openssl' alone.
std::string security_package_args(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (name.empty()) continue;
    bool ok = true;
    for (char c : name) ok = ok && package_char(c);
    if (!ok) continue;
    if (!out.empty()) out += ' ';
    out += ssh::shell_single_quote(name);
  }
  return out;
}

// Only the apt security case reads info.packages, since apt-get gets the packages by name; dnf and
// yum select them with their own --security option.
std::expected<std::string, std::string> install_updates_command(const UpdatesInfo& info,
                                                                bool security_only) {
  const auto& m = info.manager;
  if (m == "apt") {
    // The "&&" keeps the upgrade from starting when apt-get update reports failure.
    const std::string head = "export DEBIAN_FRONTEND=noninteractive; apt-get update -q && apt-get ";
    if (!security_only) return head + std::string(kAptOptions) + " dist-upgrade";
    std::vector<std::string> names;
    for (const auto& p : info.packages)
      if (p.security) names.push_back(p.name);
    const auto args = security_package_args(names);
    // apt-get install without names would succeed having done nothing, so the user gets the
    // sentence instead.
    if (args.empty()) return std::unexpected(std::string(kNothingToInstall));
    return head + "install --only-upgrade " + std::string(kAptOptions) + " " + args;
  }
  if (m == "dnf" || m == "yum") return m + " -y upgrade" + (security_only ? " --security" : "");
  if (m == "apk") return std::string("apk update && apk upgrade");
  return std::unexpected(std::string(kNothingToInstall));
}

// The commands change system settings and units, so they need a login with the rights to do so.
// Running one again leads to the same settings.
std::expected<std::string, std::string> auto_updates_command(std::string_view manager, bool on) {
  if (manager == "dnf") {
    // The steps are joined by "&&", so the closing sentence appears only after the package, the
    // settings and the timer have all succeeded. The sed patterns start at the line's beginning
    // and replace the whole line, whatever value it held.
    if (on)
      return std::string(
          "{ rpm -q dnf-automatic >/dev/null 2>&1 || dnf -y install dnf-automatic; } && sed -i -E "
          "'s/^upgrade_type[[:space:]]*=.*/upgrade_type = security/; "
          "s/^apply_updates[[:space:]]*=.*/apply_updates = yes/' /etc/dnf/automatic.conf && "
          "systemctl enable --now dnf-automatic.timer && echo 'Automatic security updates are on.'");
    return std::string(
        "systemctl disable --now dnf-automatic.timer dnf-automatic-install.timer 2>/dev/null; "
        "echo 'Automatic security updates are off.'");
  }
  if (manager == "apt") {
    // printf repeats its format for each argument, which gives two lines, and ">" replaces the
    // file as a whole. Switching off changes only the Unattended-Upgrade value to "0"; the package
    // lists keep being refreshed.
    const std::string settings = std::string("printf '%s\\n' 'APT::Periodic::Update-Package-Lists \"1\";' ") +
                                 "'APT::Periodic::Unattended-Upgrade \"" + (on ? "1" : "0") +
                                 "\";' > /etc/apt/apt.conf.d/20auto-upgrades";
    // The full status line is compared because dpkg -s also knows packages that were removed with
    // their configuration left behind. The shell reads "a || b && c" from the left, so the
    // settings are written whether the package was there already or has just been installed.
    if (on)
      return "export DEBIAN_FRONTEND=noninteractive; dpkg -s unattended-upgrades 2>/dev/null | grep "
             "-q '^Status: install ok installed' || { apt-get update -q && apt-get install -y "
             "unattended-upgrades; } && " +
             settings +
             " && { systemctl enable --now apt-daily.timer apt-daily-upgrade.timer 2>/dev/null; "
             "echo 'Automatic security updates are on.'; }";
    return settings + " && echo 'Automatic security updates are off.'";
  }
  return std::unexpected(std::string("Automatic updates are supported with apt and dnf."));
}

json::Document to_json(const UpdatesInfo& info) {
  json::Document j = json::Document::object();
  j["manager"] = info.manager;
  json::Document packages = json::Document::array();
  for (const auto& p : info.packages) {
    json::Document e = json::Document::object();
    e["name"] = p.name;
    e["current"] = p.current;
    e["new"] = p.available;
    e["security"] = p.security;
    packages.push_back(std::move(e));
  }
  j["packages"] = std::move(packages);
  j["checked"] = info.checked ? number(*info.checked) : json::Document(nullptr);
  j["securityCount"] = info.security_count;
  j["complete"] = info.complete;
  return j;
}

}  // namespace quarn::quick
