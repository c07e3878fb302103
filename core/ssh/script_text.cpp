#include "core/ssh/script_text.hpp"

#include "core/ssh/exec_output.hpp"

namespace quarn::ssh {

std::string exec_output_error_text(const ExecOutput& output) {
  if (auto e = text::trim_unicode(output.stderr_text); !e.empty()) return std::string(e);
  if (auto o = text::trim_unicode(output.stdout_text); !o.empty()) return std::string(o);
  return text::fill("Command failed (exit {})", output.exit_code);
}

}  // namespace quarn::ssh
