/*
 * Builds one shell command that surveys a server's PHP and turns what it prints into a
 * PhpOverview, then into JSON. The script prints records with fields split by "|", the first field
 * naming the record's kind. The parser picks fields by position, so a changed printf in the script
 * needs the matching index changed here. Nothing here runs the command.
 */
#include "core/modules/runtimes/php_overview.hpp"

#include <algorithm>

#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/php_tasks.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

// apt-cache translates "Candidate:", so the parsed tools run in the C locale.
const std::string_view kPhpOverviewScript = R"SH(
export LC_ALL=C
for b in /usr/bin/php[0-9]*.[0-9]*; do
  [ -x "$b" ] || continue
  X=${b#/usr/bin/php}
  inst=$(dpkg-query -W -f='${Version}' "php$X-cli" 2>/dev/null)
  cand=$(apt-cache policy "php$X-cli" 2>/dev/null | awk '/Candidate:/{print $2}')
  if [ -x "/usr/sbin/php-fpm$X" ]; then fpm=yes; else fpm=no; fi
  act=$(systemctl is-active "php$X-fpm" 2>/dev/null)
  en=$(systemctl is-enabled "php$X-fpm" 2>/dev/null)
  printf '%s\n' "PHP|$X|$inst|$cand|$fpm|$act|$en"
done
printf '%s\n' "ALT|$(update-alternatives --query php 2>/dev/null | awk '/^Value:/{print $2}')|$(update-alternatives --query php 2>/dev/null | awk '/^Status:/{print $2}')"
for p in $(apt-cache search --names-only '^php[0-9]+\.[0-9]+-cli$' 2>/dev/null | awk '{print $1}'); do
  printf '%s\n' "AVAIL|$p|$(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/{print $2}')"
done
if grep -rqsE @REPO@ /etc/apt/sources.list /etc/apt/sources.list.d; then echo "REPO|yes"; else echo "REPO|no"; fi
echo "END|ok"
)SH";

// The pattern is quoted on its own because it becomes grep's argument; sh_command then takes the
// script already filled.
std::string php_overview_command() {
  return sh_command(fill_placeholder(std::string(kPhpOverviewScript), "@REPO@",
                                     text::shell_single_quote(php_archive_pattern())));
}

PhpOverview php_overview_parse(std::string_view stdout_text) {
  PhpOverview o;
  // Records are parsed whatever this says, so output that was cut short still yields the lines
  // that arrived, and only this flag tells the caller about it.
  o.complete = ran_to_end(stdout_text);
  for (auto& f : quick::quick_marker_lines(stdout_text, 1)) {
    const std::string& kind = f[0];
    if (kind == "PHP" && f.size() >= 7) {
      PhpInstalledLine l{f[1], f[2], f[3], f[4] == "yes", f[5], f[6], false};
      // apt-cache prints "(none)" for a package without a candidate, and an empty version means
      // dpkg-query or apt-cache gave no answer; neither counts as an update. Otherwise a plain
      // difference decides: 8.3.6-1 against 8.3.6-2 gives true.
      l.update_available = !l.candidate.empty() && l.candidate != "(none)" &&
                           !l.pkg_version.empty() && l.candidate != l.pkg_version;
      o.lines.push_back(std::move(l));
    } else if (kind == "ALT" && f.size() >= 2) {
      o.alternative = f[1];
    } else if (kind == "REPO") {
      o.repo_enabled = f.size() >= 2 && f[1] == "yes";
    } else if (kind == "AVAIL" && f.size() >= 3) {
      const std::string& p = f[1];
      std::string line;
      // "php" and "-cli" take 7 characters, so the size test keeps the subtraction below from
      // wrapping around. "php8.3-cli" has 10, which leaves the 3 characters "8.3". A name of
      // another shape leaves line empty.
      if (p.size() >= 7 && p.starts_with("php") && p.ends_with("-cli"))
        line = p.substr(3, p.size() - 7);
      if (matches_php_line(line)) o.available_lines.emplace_back(line, f[2]);
    }
  }
  std::stable_sort(o.lines.begin(), o.lines.end(), [](const auto& a, const auto& b) {
    // The swapped arguments turn version_less into a descending order.
    return version_less(b.line, a.line);
  });
  std::stable_sort(o.available_lines.begin(), o.available_lines.end(),
                   [](const auto& a, const auto& b) { return version_less(b.first, a.first); });
  return o;
}

json::Document to_json(const PhpOverview& o) {
  json::Document lines = json::Document::array();
  for (const auto& l : o.lines) {
    json::Document item = json::Document::object();
    item["line"] = l.line;
    item["pkgVersion"] = l.pkg_version;
    item["candidate"] = l.candidate;
    item["hasFpm"] = l.has_fpm;
    item["fpmActive"] = l.fpm_active;
    item["fpmEnabled"] = l.fpm_enabled;
    item["updateAvailable"] = l.update_available;
    lines.push_back(std::move(item));
  }
  json::Document available = json::Document::array();
  for (const auto& [line, candidate] : o.available_lines)
    available.push_back(json::Document::array({line, candidate}));
  json::Document out = json::Document::object();
  out["lines"] = std::move(lines);
  out["alternative"] = o.alternative;
  out["availableLines"] = std::move(available);
  out["repoEnabled"] = o.repo_enabled;
  out["complete"] = o.complete;
  return out;
}

}  // namespace quarn::runtimes
