#include "core/ssh/script_text.hpp"

#include "core/ssh/exec_output.hpp"

namespace quarn::ssh {

std::string exec_output_error_text(const ExecOutput& output) {
  if (auto e = text::trim_unicode(output.stderr_text); !e.empty()) return std::string(e);
  if (auto o = text::trim_unicode(output.stdout_text); !o.empty()) return std::string(o);
  return text::fill("Command failed (exit {})", output.exit_code);
}

std::string single_key_fingerprint(std::string_view gnupg_home, std::string_view file) {
  return fill(
      "GNUPGHOME={} gpg --batch --show-keys --with-colons -- {} 2>/dev/null | "
      "awk -F: '$1 == \"pub\" {n++; p = 1; next} p && $1 == \"fpr\" {f = $10; p = 0} END {if (n == 1) print f}'",
      gnupg_home, file);
}

}  // namespace quarn::ssh
