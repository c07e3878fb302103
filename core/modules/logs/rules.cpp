#include "core/modules/logs/rules.hpp"

#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::logs {

namespace {

// A dry run only counts when logrotate ran on the text: a temporary file that cannot be made,
// or a logrotate that cannot start, refuses the text with the reason.
constexpr std::string_view kCheckScript = R"~(trap 'exit 1' HUP INT TERM
f=$(mktemp) || exit 1
st=$(mktemp) || { rm -f "$f"; exit 1; }
trap 'rm -f "$f" "$st"' EXIT
{ grep -E '^[[:space:]]*su[[:space:]]' /etc/logrotate.conf 2>/dev/null; cat; } > "$f" || exit 1
out=$(logrotate -d -s "$st" "$f" 2>&1)
rc=$?
if [ $rc -eq 126 ] || [ $rc -eq 127 ]; then printf '%s\n' "$out"; exit 1; fi
errs=$(printf '%s\n' "$out" | grep -iE '^error|error:')
if [ -n "$errs" ]; then printf '%s\n' "$errs"; exit 1; fi
exit 0
)~";

// The new text is taken whole beside the rule's real file (a linked rule keeps its link and its
// target gets the text) and renamed over it with mode 644 and the file's owner (root's for a new
// one), so that logrotate never reads a half-written rule. A copy that cannot be made does not
// stop the save: the copies are only there for recovery by hand.
constexpr std::string_view kSaveScript = R"~(t={}
b=$(basename -- "$t") || exit 1
k=/var/backups/quarn/logrotate
mkdir -p "$k" || exit 1
if [ -f "$t" ]; then cp -p -- "$t" "$k/$b.{}" || true; fi
{}qn_take "$t" {} && qn_put 644 || exit 1
)~";

bool is_space_char(char32_t c) {
  return text::is_unicode_space(c);
}

}  // namespace

bool logrotate_rule_path_allowed(std::string_view path) {
  if (path == "/etc/logrotate.conf") return true;
  constexpr std::string_view folder = "/etc/logrotate.d/";
  if (!path.starts_with(folder)) return false;
  std::string_view name = path.substr(folder.size());
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

std::expected<RuleParams, std::string> logrotate_rule_params(RuleParams p) {
  bool paths_ok = !p.paths.empty();
  for (const auto& path : p.paths) {
    if (path.empty() || path.front() != '/') paths_ok = false;
    for (char32_t c : text::code_points(path))
      if (is_space_char(c)) paths_ok = false;
  }
  if (!paths_ok)
    return std::unexpected(std::string("Enter absolute log paths, for example /srv/app/logs/*.log."));
  if (p.frequency != "hourly" && p.frequency != "daily" && p.frequency != "weekly" &&
      p.frequency != "monthly" && p.frequency != "yearly")
    return std::unexpected(std::string("Choose how often to rotate."));
  if (p.keep < 1 || p.keep > 1000)
    return std::unexpected(std::string("Keep between 1 and 1000 old files."));
  p.maxsize = std::string(text::trim_unicode(text::lossy_utf8_text(p.maxsize)));
  for (char c : p.maxsize) {
    const bool digit = c >= '0' && c <= '9';
    const bool unit = c == 'k' || c == 'K' || c == 'm' || c == 'M' || c == 'g' || c == 'G';
    if (!digit && !unit) return std::unexpected(std::string("Enter a size like 100M, or leave it empty."));
  }
  return p;
}

std::string logrotate_rule_text(const RuleParams& p) {
  std::string text;
  for (std::size_t i = 0; i < p.paths.size(); ++i) {
    if (i) text += ' ';
    text += p.paths[i];
  }
  text += " {\n    " + p.frequency + "\n    rotate " + std::to_string(p.keep) +
          "\n    missingok\n    notifempty\n";
  if (p.compress) text += "    compress\n    delaycompress\n";
  if (!p.maxsize.empty()) text += "    maxsize " + p.maxsize + "\n";
  if (p.copytruncate) text += "    copytruncate\n";
  text += "}\n";
  return text;
}

std::string logrotate_read_command(std::string_view path) {
  return "cat -- " + text::shell_single_quote(path);
}

std::string_view rule_check_script() {
  return kCheckScript;
}

std::string rule_save_script(std::string_view path, std::int64_t stamp, std::uint64_t bytes) {
  return text::fill(kSaveScript, text::shell_single_quote(path), stamp,
                    ssh::whole_write_functions(), bytes);
}

}  // namespace quarn::logs
