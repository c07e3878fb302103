#include "core/ssh/script_text.hpp"

#include "core/ssh/exec_output.hpp"

namespace quarn::ssh {

namespace {

// Standard error without sudo's warning that the host's own name does not resolve (after a
// rename that /etc/hosts did not follow, say): sudo still ran the command, whose own words are
// the failure.
std::string without_sudo_warnings(std::string_view err) {
  std::string kept;
  while (!err.empty()) {
    const size_t end = err.find('\n');
    const std::string_view line = err.substr(0, end == std::string_view::npos ? err.size() : end + 1);
    if (!line.starts_with("sudo: unable to resolve host ")) kept += line;
    err.remove_prefix(line.size());
  }
  return kept;
}

}  // namespace

std::string exec_output_error_text(const ExecOutput& output) {
  const std::string err = without_sudo_warnings(output.stderr_text);
  if (auto e = text::trim_unicode(err); !e.empty()) return std::string(e);
  if (auto o = text::trim_unicode(output.stdout_text); !o.empty()) return std::string(o);
  if (auto e = text::trim_unicode(output.stderr_text); !e.empty()) return std::string(e);
  return text::fill("Command failed (exit {})", output.exit_code);
}

std::string single_key_fingerprint(std::string_view gnupg_home, std::string_view file) {
  return fill(
      "GNUPGHOME={} gpg --batch --show-keys --with-colons -- {} 2>/dev/null | "
      "awk -F: '$1 == \"pub\" {n++; p = 1; next} p && $1 == \"fpr\" {f = $10; p = 0} END {if (n == 1) print f}'",
      gnupg_home, file);
}

}  // namespace quarn::ssh
