/*
 * Builds the command that prints one file and turns its output into editable text or an error
 * sentence, judging the exit code before the content.
 */
#include "core/modules/webservers/file_read.hpp"

#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

std::string cat_file_command(std::string_view path) { return "cat -- " + ssh::shell_single_quote(path); }

std::expected<std::string, std::string> read_file_answer(std::string_view path, const ssh::ExecOutput& output) {
  if (output.exit_code != 0) return std::unexpected(ssh::exec_output_error_text(output));
  const std::string& text = output.stdout_text;
  // NUL is valid UTF-8, so it needs its own search.
  if (!output.stdout_utf8 || text.find('\0') != std::string::npos)
    return std::unexpected(std::string(path) + " is not UTF-8 text, so it cannot be edited here.");
  return text;
}

}  // namespace quarn::webservers
