#include "core/modules/webservers/engine_actions.hpp"

#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

using ssh::fill;
using ssh::shell_single_quote;

// These words are the verbs given to qn_svc, and the refusal message in web_service_script adds
// "ed" to them. That works because only restart and reload get there; stop would need another
// form.
std::string_view action_name(processes::ServiceAction action) {
  switch (action) {
    case processes::ServiceAction::start: return "start";
    case processes::ServiceAction::stop: return "stop";
    case processes::ServiceAction::restart: return "restart";
    case processes::ServiceAction::reload: return "reload";
    case processes::ServiceAction::enable: return "enable";
    case processes::ServiceAction::disable: return "disable";
  }
  return "start";
}

}  // namespace

// The label is for people to read, while the command that runs comes from engine_test_command. A
// change to one does not change the other.
std::string_view engine_test_label(WebEngine engine, PackageFamily family) {
  switch (engine) {
    case WebEngine::caddy: return "caddy validate --config /etc/caddy/Caddyfile";
    case WebEngine::ols: return "openlitespeed -t";
    case WebEngine::apache:
      if (family == PackageFamily::apt_get) return "apache2ctl configtest";
      if (family == PackageFamily::apk) return "httpd -t";
      return "apachectl configtest";
    case WebEngine::nginx: return "nginx -t";
  }
  return "nginx -t";
}

std::string_view web_action_word(processes::ServiceAction action) {
  switch (action) {
    case processes::ServiceAction::start: return "started";
    case processes::ServiceAction::stop: return "stopped";
    case processes::ServiceAction::restart: return "restarted";
    case processes::ServiceAction::reload: return "reloaded";
    case processes::ServiceAction::enable: return "enabled on boot";
    case processes::ServiceAction::disable: return "disabled on boot";
  }
  return "started";
}

// The test is the last command, so its exit status becomes that of the script. Error output is
// joined to standard output because nginx, for one, reports its test there.
std::string web_test_script(const EngineService& service) {
  return std::string(web_script_prelude()) + engine_test_command(service.engine, service.family) + " 2>&1";
}

std::string web_service_script(const EngineService& service, processes::ServiceAction action) {
  std::string script(web_script_prelude());
  if (action == processes::ServiceAction::restart || action == processes::ServiceAction::reload)
    script += fill(
        "if ! qn_out=$({} 2>&1); then\n"
        "  echo \"Configuration test failed, so the service was not {}ed:\"; printf '%s\\n' \"$qn_out\"; exit 3\n"
        "fi\n",
        engine_test_command(service.engine, service.family), action_name(action));
  const std::string unit = shell_single_quote(service.service);
  if (action == processes::ServiceAction::start || action == processes::ServiceAction::restart)
    return script + fill("if qn_svc {} {} 2>&1; then\n"
                         "  qn_running {} && exit 0\n"
                         "  echo \"The service \"{}\" is not running after the {}.\"; rc=1\n"
                         "else rc=$?; fi\n"
                         "qn_journal {}; exit $rc\n",
                         action_name(action), unit, unit, unit, action_name(action), unit);
  script += fill("if qn_svc {} {} 2>&1; then exit 0; else rc=$?; qn_journal {}; exit $rc; fi\n", action_name(action), unit,
                 unit);
  return script;
}

// The ports are never left unserved: the new engine must have a service and a configuration that
// passes its test before the old one stops, and the old one starts again when the new one fails.
std::string web_take_over_script(const EngineService& from, const EngineService& to) {
  const std::string stop = shell_single_quote(from.service);
  const std::string start = shell_single_quote(to.service);
  // The unit is its own quoted word after the message, so no name can reach the shell unquoted.
  return std::string(web_script_prelude()) +
         fill("qn_svc known {} || { echo \"This server has no service to start \"{}\" with (no unit or init "
              "script), so \"{}\" was left running.\"; exit 1; }\n",
              start, start, stop) +
         fill("if ! qn_out=$({} 2>&1); then\n"
              "  echo \"Configuration test failed, so \"{}\" was left running:\"; printf '%s\\n' \"$qn_out\"; exit 3\n"
              "fi\n",
              engine_test_command(to.engine, to.family), stop) +
         fill("qn_svc stop {} 2>&1 || { echo \"Could not stop \"{}; exit 1; }\n", stop, stop) +
         fill("if qn_svc start {} 2>&1; then\n"
              "  qn_running {} && exit 0\n"
              "  echo \"The service \"{}\" is not running after its start.\"; rc=1\n"
              "  qn_svc stop {} >/dev/null 2>&1\n"
              "else rc=$?; fi\n"
              "qn_journal {}\n",
              start, start, start, start, start) +
         fill("echo \"Starting \"{}\" again.\"; qn_svc start {} 2>&1\n"
              "qn_running {} || echo \"The service \"{}\" is not running either.\"\n"
              "exit $rc\n",
              stop, stop, stop, stop);
}

// Standard error is used only when standard output is blank; the two are not mixed.
std::string web_test_output(const ssh::ExecOutput& output) {
  const std::string_view out = trim_blanks(output.stdout_text);
  return render_test_output(out.empty() ? trim_blanks(output.stderr_text) : out);
}

WebActionResult web_test_result(WebEngine engine, PackageFamily family, const ssh::ExecOutput& output) {
  const std::string_view label = engine_test_label(engine, family);
  const std::string text = web_test_output(output);
  WebActionResult result;
  // Any status other than 0 counts as a failure here; 3 has no special meaning, because this
  // script passes on the status of the test tool itself.
  result.ok = output.exit_code == 0;
  result.summary = result.ok ? fill("{} passed.", label)
                             : fill("{} failed (exit {}). Reload and restart stay blocked until this is fixed.", label,
                                    output.exit_code);
  result.text = text.empty() ? "(no output)" : text;
  return result;
}

// On success the caller's sentence is the whole result and the output is dropped.
WebActionResult action_result_from_output(const ssh::ExecOutput& output, std::string_view success) {
  if (output.exit_code == 0) return {true, std::string(success), ""};
  const std::string_view out = trim_blanks(output.stdout_text);
  WebActionResult result;
  // Saying that nothing was changed holds because both service scripts leave with 3 before their
  // first start, stop, restart or reload. A new script that uses this status must keep to that
  // order.
  result.summary = output.exit_code == 3 ? std::string("The configuration test failed, so nothing was changed.")
                                         : fill("The command exited with status {}.", output.exit_code);
  result.text = render_test_output(out.empty() ? output.stderr_text : out);
  return result;
}

json::Document web_action_result_to_json(const WebActionResult& result) {
  json::Document out = json::Document::object();
  out["ok"] = result.ok;
  out["summary"] = result.summary;
  out["text"] = result.text;
  return out;
}

}  // namespace quarn::webservers
