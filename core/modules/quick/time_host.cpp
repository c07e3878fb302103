#include "core/modules/quick/time_host.hpp"

#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/whole_write.hpp"

namespace quarn::quick {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Writes /etc/hostname in place where hostnamectl cannot replace it (a mounted file), keeps the
// 127.0.1.1 line of /etc/hosts on the new name, and prints the running name. Both files are
// written in place from a whole temporary copy, which puts the old text back when the write fails
// half-way (a full disk). A failed update of /etc/hosts is told by its sentence alone, on
// standard error, which the answer takes before the tools' own words.
constexpr std::string_view kRenameBody = R"sh(SHORT=${NEW%%.*}
T=$(mktemp) || exit 1
qn_name() { printf '%s\n' "$NEW" > "$T" && qn_copy "$T" /etc/hostname && hostname "$NEW"; }
if command -v hostnamectl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  if ! E=$(hostnamectl set-hostname "$NEW" 2>&1); then
    if ! qn_name 2>/dev/null; then
      printf '%s\n' "$E"
      rm -f "$T"
      exit 1
    fi
  fi
else
  qn_name || { rm -f "$T"; exit 1; }
fi
ENTRY=$NEW
[ "$SHORT" = "$NEW" ] || ENTRY="$NEW $SHORT"
{
  if grep -qE '^127\.0\.1\.1[[:space:]]' /etc/hosts; then
    awk -v entry="$ENTRY" '!done && /^127\.0\.1\.1[[:space:]]/ { print "127.0.1.1\t" entry; done = 1; next } { print }' /etc/hosts > "$T"
  else
    { cat /etc/hosts; printf '127.0.1.1\t%s\n' "$ENTRY"; } > "$T"
  fi && qn_copy "$T" /etc/hosts
} 2>/dev/null
rc=$?
rm -f "$T"
if [ $rc -ne 0 ]; then
  printf '%s\n' "The hostname was changed, but /etc/hosts could not be updated." >&2
  exit 1
fi
printf 'NAME|%s\n' "$(hostname)"
)sh";

}  // namespace

bool is_valid_zone(std::string_view zone) {
  // A leading "-" would be read as an option ("--help" answered as a success).
  if (zone.empty() || zone.front() == '/' || zone.front() == '-' ||
      zone.find("..") != std::string_view::npos)
    return false;
  for (char c : zone)
    if (!ascii_alnum(c) && c != '/' && c != '_' && c != '+' && c != '-') return false;
  return true;
}

std::optional<std::string> hostname_error(std::string_view name) {
  if (name.empty()) return std::string("Enter a hostname.");
  if (name.size() > 253) return std::string("The hostname is too long.");
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const auto part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 63)
      return std::string("Each part between dots must have 1 to 63 characters.");
    if (part.front() == '-' || part.back() == '-')
      return std::string("A part cannot start or end with a hyphen.");
    for (char c : part)
      if (!ascii_alnum(c) && c != '-') return std::string("Use only letters, digits, hyphens and dots.");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::nullopt;
}

const std::string_view kTimezonesCommand =
    "timedatectl list-timezones --no-pager 2>/dev/null || (cd /usr/share/zoneinfo 2>/dev/null && "
    "find . -type f | sed 's|^\\./||' | grep -E '^[A-Z][A-Za-z_]+(/[A-Za-z0-9_+-]+)+$' | sort)";

std::vector<std::string> parse_zone_list(std::string_view output) {
  std::vector<std::string> zones;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const auto line = trim(output.substr(0, end));
    if (!line.empty()) zones.emplace_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return zones;
}

std::string set_timezone_command(std::string_view zone) {
  const auto q = ssh::shell_single_quote(zone);
  return "if command -v timedatectl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then "
         "timedatectl set-timezone -- " + q + " 2>&1; else [ -f /usr/share/zoneinfo/" + q +
         " ] && ln -sf -- /usr/share/zoneinfo/" + q + " /etc/localtime && printf '%s\\n' " + q +
         " > /etc/timezone; fi";
}

std::string set_ntp_command(bool on) {
  return std::string("timedatectl set-ntp ") + (on ? "true" : "false") + " 2>&1";
}

std::string rename_script(std::string_view name) {
  return "NEW=" + ssh::shell_single_quote(name) + "\n" + ssh::whole_write_functions() + std::string(kRenameBody);
}

}  // namespace quarn::quick
