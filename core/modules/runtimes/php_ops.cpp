/*
 * Coroutines behind the PHP operations: they check the request, unwrap the server lookup, run a
 * command through quick_run and read its output. Checks come before the lookup, so a bad argument
 * is reported even when the server is missing too. The builders and parsers live elsewhere; what
 * is decided here is the order of steps, the rights and time limit of a run, and which text
 * explains a failure. Saving settings is the one operation that makes two dependent runs, a read
 * whose result shapes the write.
 */
#include "core/modules/runtimes/php_ops.hpp"

#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

using namespace std::chrono_literals;

namespace {

// Blank text gives an empty string, which the ini functions take as a sign that the script said
// nothing worth showing.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Exact, lower-case match. The ini functions call it before the name goes into a command or the
// override file's path.
bool is_sapi(const std::string& sapi) {
  return sapi == "cli" || sapi == "fpm";
}

}  // namespace

runtime::Task<std::expected<std::string, std::string>> start_php_task(tasks::StartTask start,
                                                                      PhpTaskRequest request) {
  // php_task both checks the request and builds the title, kind and command, so a refused request
  // never reaches `start`. The answer is whatever `start` gives back.
  auto task = php_task(request);
  if (!task) co_return std::unexpected(task.error());
  auto starting =
      start(std::move(task->title), std::move(task->kind), std::move(task->command), true);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::string, std::string>> set_php_default(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  // php_default_script gives a bare script, so it is wrapped with sh_command here;
  // php_detail_command below comes already wrapped.
  auto running = quick::quick_run(sessions, std::move(server), sh_command(php_default_script(line)),
                                  30s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes_error_text(out));
  co_return php_default_answer(line, ssh::lossy_utf8_text(out.stdout_text));
}

runtime::Task<std::expected<PhpDetail, std::string>> read_php_detail(ssh::SessionManager& sessions,
                                                                     store::ServerLookup found,
                                                                     std::string line) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto running =
      quick::quick_run(sessions, std::move(server), php_detail_command(line), 40s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  auto detail = php_detail_parse(line, ssh::lossy_utf8_text(out.stdout_text));
  // The parser returns whatever it found even from output that was cut off, so completeness has to
  // be tested here before the detail is handed out.
  if (out.exit_code != 0 || !detail.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return detail;
}

runtime::Task<std::expected<std::string, std::string>> toggle_php_module(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string module,
    bool enable) {
  // The builder checks the line and the module, so there is no separate test of the line here.
  auto script = php_module_script(line, module, enable);
  if (!script) co_return std::unexpected(script.error());
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto running = quick::quick_run(sessions, std::move(server), *script, 40s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  // The exit status goes into the answer function, which decides what it means for this module. An
  // empty answer is its sign for failure, and only then is the error text taken from the output.
  std::string answer =
      php_module_answer(module, enable, out.exit_code, ssh::lossy_utf8_text(out.stdout_text));
  if (answer.empty()) co_return std::unexpected(runtimes_error_text(out));
  co_return answer;
}

runtime::Task<std::expected<PhpFpmStatus, std::string>> read_php_fpm(ssh::SessionManager& sessions,
                                                                     store::ServerLookup found,
                                                                     std::string line) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  // The rights are asked for first and the status is then read with whatever the login has, so a
  // login without them can still get a report. The two calls cannot run side by side because the
  // second needs the first one's answer, and the server is moved only into the last.
  auto asking = quick::quick_session(sessions, server);
  const bool privileged = co_await std::move(asking);
  auto running =
      quick::quick_run(sessions, std::move(server), php_fpm_status_script(line), 20s, privileged);
  const ssh::ExecOutput out = co_await std::move(running);
  auto status = parse_php_fpm_status(ssh::lossy_utf8_text(out.stdout_text));
  // Completeness alone decides; the exit status is not consulted.
  if (!status.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return status;
}

runtime::Task<std::expected<void, std::string>> php_fpm_action(ssh::SessionManager& sessions,
                                                               store::ServerLookup found,
                                                               std::string line,
                                                               std::string action) {
  auto command = php_fpm_action_command(line, action);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto running = quick::quick_run(sessions, std::move(server), *command, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code == 0) co_return std::expected<void, std::string>{};
  // The script's own explanation on stdout is preferred; the general error text steps in only when
  // none is found there.
  std::string error = php_fpm_action_error(ssh::lossy_utf8_text(out.stdout_text));
  co_return std::unexpected(error.empty() ? ssh::exec_output_error_text(out) : error);
}

runtime::Task<std::expected<PhpIniSettings, std::string>> read_php_ini(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!is_sapi(sapi)) co_return std::unexpected("Unknown SAPI.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto running =
      quick::quick_run(sessions, std::move(server), php_ini_read_command(line, sapi), 30s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  // Status 0 without the end record is also a failure, since settings missing from a cut-off
  // listing could not be told from settings that are absent.
  if (out.exit_code == 0 && ran_to_end(text))
    co_return parse_php_ini_output(sapi, text);
  // On failure the script's own words come first. Only when it printed nothing visible is a
  // sentence built, such as "Could not read the PHP 8.3 fpm settings. ..." with the run's error
  // text at its end.
  if (std::string shown = trimmed(text); !shown.empty()) co_return std::unexpected(shown);
  co_return std::unexpected(text::fill("Could not read the PHP {} {} settings. {}", line, sapi,
                                       ssh::exec_output_error_text(out)));
}

runtime::Task<std::expected<PhpIniSaveResult, std::string>> save_php_ini(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi,
    std::map<std::string, std::string> edit) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!is_sapi(sapi)) co_return std::unexpected("Unknown SAPI.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  // The current settings are read afresh on every save, because the new override is built from
  // them and the edit together. The server is not moved here, as the write below uses it again.
  // This read runs without privileges, the write with them.
  auto reading = quick::quick_run(sessions, server, php_ini_read_command(line, sapi), 30s, false);
  const ssh::ExecOutput read = co_await std::move(reading);
  const std::string read_text = ssh::lossy_utf8_text(read.stdout_text);
  // Building on a partial listing could drop settings from the override, so nothing is written
  // unless the read reached its end.
  if (!ran_to_end(read_text))
    co_return std::unexpected(ssh::exec_output_error_text(read));
  const auto current = parse_php_ini_output(sapi, read_text);
  // The path comes from the server's output and is about to be written with privileges, so it must
  // equal the one computed here for this line and SAPI.
  if (current.override_file != php_override_file(line, sapi))
    co_return std::unexpected("Unexpected override file.");
  auto built = php_ini_build_override(current, edit);
  if (!built) co_return std::unexpected(built.error());
  // The script is told the size in bytes of the text that travels beside it, so both must come
  // from the same unchanged built->text.
  auto writing =
      quick::quick_run(sessions, std::move(server),
                       php_ini_write_script(line, sapi, current.override_file, built->text.size()),
                       60s, true, built->text);
  const ssh::ExecOutput out = co_await std::move(writing);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  if (out.exit_code != 0) {
    if (std::string shown = trimmed(text); !shown.empty()) co_return std::unexpected(shown);
    co_return std::unexpected(ssh::exec_output_error_text(out));
  }
  // The write script's output is parsed like a read. The written keys are compared with the values
  // PHP now reports, and those that do not match are named in the result, so a save can succeed
  // and still list unconfirmed keys.
  const auto after = parse_php_ini_output(sapi, text);
  co_return php_ini_save_result(line, text,
                                php_ini_unconfirmed_keys(sapi, built->written, after.values));
}

runtime::Task<std::expected<std::string, std::string>> read_php_ini_file(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string path) {
  // The path check takes the line as well and is the only check here. The path is still quoted for
  // the shell, and the file's content is returned untrimmed.
  if (!php_ini_path_allowed(line, path))
    co_return std::unexpected("Quarn only opens ini files under /etc/php.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  auto running = quick::quick_run(sessions, std::move(server),
                                  "cat " + text::shell_single_quote(path), 20s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return ssh::lossy_utf8_text(out.stdout_text);
}

runtime::Task<std::expected<std::string, std::string>> save_php_ini_file(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi,
    std::string path, std::string text) {
  if (!matches_php_line(line)) co_return std::unexpected("Invalid PHP version.");
  if (!php_ini_path_allowed(line, path) || !is_sapi(sapi))
    co_return std::unexpected("Quarn only writes ini files under /etc/php.");
  if (!found) co_return std::unexpected(found.error());
  store::Server server = std::move(*found);
  // The newline must be added before the size is taken: "memory_limit=128M" has 17 bytes and is
  // announced and sent as 18. An empty text becomes a single newline.
  if (!text.ends_with('\n')) text += '\n';
  // Built in its own statement because the call below moves `text`. Within one call the order of
  // arguments is unspecified, so size() could be read after the move.
  std::string script = php_ini_write_script(line, sapi, path, text.size());
  auto running =
      quick::quick_run(sessions, std::move(server), std::move(script), 60s, true, std::move(text));
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string said = ssh::lossy_utf8_text(out.stdout_text);
  // As in save_php_ini, the script's own sentence is shown when there is one, else the run's error
  // text.
  if (out.exit_code != 0) {
    if (std::string shown = trimmed(said); !shown.empty()) co_return std::unexpected(shown);
    co_return std::unexpected(ssh::exec_output_error_text(out));
  }
  // The reload is mentioned only when the script reported one: "php.ini saved, FPM reloaded." with
  // the marker anywhere in the output, else "php.ini saved."
  co_return text::fill("php.ini saved{}.",
                       said.find("RELOADED|") != std::string::npos ? ", FPM reloaded" : "");
}

}  // namespace quarn::runtimes
