/*
 * Pins the shell scripts that test a web server's configuration, act on its service or hand over
 * from one server to another, and the way their output becomes a result to show. The scripts begin
 * with the shared prelude and are compared as text; none of them is run here. The two halves meet
 * in the exit status: a script ends with 3 when the configuration test fails, and the result for
 * status 3 says that nothing was changed. Changing that number on one side means changing it on
 * the other.
 */
#include "core/modules/webservers/engine_actions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/json/writer.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

using processes::ServiceAction;

TEST(EngineActions, Scripts) {
  const std::string head(web_script_prelude());
  EXPECT_EQ(web_test_script({"caddy", WebEngine::caddy, PackageFamily::apt_get}),
            head + "caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile 2>&1");
  EXPECT_EQ(web_test_script({"lshttpd", WebEngine::ols, PackageFamily::apt_get}), head + "qn_ols_test 2>&1");
  // A service name with a quote, spaces and a semicolon shows that names reach the shell as one
  // word. Inside single quotes, the quote is written by closing the string, adding an escaped
  // quote and opening it again: 'it'\''s; rm -rf /'.
  const EngineService odd{"it's; rm -rf /", WebEngine::apache, PackageFamily::apk};
  // The test comes first, and its failure ends the script with 3 before the service is touched.
  // The status of a failed reload is saved in rc at once, because the journal call after it would
  // overwrite it.
  EXPECT_EQ(web_service_script(odd, ServiceAction::reload),
            head +
                "if ! qn_out=$(httpd -t 2>&1); then\n"
                "  echo \"Configuration test failed, so the service was not reloaded:\"; printf '%s\\n' \"$qn_out\"; exit 3\n"
                "fi\n"
                "if qn_svc reload 'it'\\''s; rm -rf /' 2>&1; then exit 0; else rc=$?; qn_journal 'it'\\''s; rm -rf /'; exit $rc; fi\n");
  // These actions do not make a running server read its configuration again, so a broken
  // configuration must not block them; stopping in particular has to stay possible.
  for (auto action : {ServiceAction::start, ServiceAction::stop, ServiceAction::enable, ServiceAction::disable})
    EXPECT_EQ(web_service_script({"nginx", WebEngine::nginx, PackageFamily::apt_get}, action).find("nginx -t"),
              std::string::npos)
        << "no test before this action";
  // Restart has the same guard as reload, with its own word in the message.
  EXPECT_NE(web_service_script({"caddy", WebEngine::caddy, PackageFamily::none}, ServiceAction::restart)
                .find("if ! qn_out=$(caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile 2>&1); then\n"
                      "  echo \"Configuration test failed, so the service was not restarted:\""),
            std::string::npos);
  // The first argument is the service to stop, the second the one to start. An unknown new service
  // ends with 1 and a failed test with 3, both while the old service still runs. If the new one
  // starts but is not running afterwards, it is stopped before the old one is started again, so
  // that the two do not compete for the same ports. The script then still ends with the failure in
  // rc, even when the old service came back.
  const std::string take_over = web_take_over_script(odd, {"nginx", WebEngine::nginx, PackageFamily::apk});
  // The new engine's service and configuration are checked before the old one stops; a failed
  // start puts the old one back.
  EXPECT_EQ(take_over, head +
                           "qn_svc known 'nginx' || { echo \"This server has no service to start \"'nginx'\" with (no unit or init "
                           "script), so \"'it'\\''s; rm -rf /'\" was left running.\"; exit 1; }\n"
                           "if ! qn_out=$(nginx -t 2>&1); then\n"
                           "  echo \"Configuration test failed, so \"'it'\\''s; rm -rf /'\" was left running:\"; printf '%s\\n' \"$qn_out\"; exit 3\n"
                           "fi\n"
                           "qn_svc stop 'it'\\''s; rm -rf /' 2>&1 || { echo \"Could not stop \"'it'\\''s; rm -rf /'; exit 1; }\n"
                           "if qn_svc start 'nginx' 2>&1; then\n"
                           "  qn_running 'nginx' && exit 0\n"
                           "  echo \"The service \"'nginx'\" is not running after its start.\"; rc=1\n"
                           "  qn_svc stop 'nginx' >/dev/null 2>&1\n"
                           "else rc=$?; fi\n"
                           "qn_journal 'nginx'\n"
                           "echo \"Starting \"'it'\\''s; rm -rf /'\" again.\"; qn_svc start 'it'\\''s; rm -rf /' 2>&1\n"
                           "qn_running 'it'\\''s; rm -rf /' || echo \"The service \"'it'\\''s; rm -rf /'\" is not running either.\"\n"
                           "exit $rc\n");
  test::TempDir dir;
  std::ofstream(dir.path() + "/s.sh") << take_over;
  // Checks the syntax without running anything; a quoting mistake around the odd name would leave
  // an open string here.
  EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0);
}

TEST(EngineActions, Results) {
  struct Case {
    ssh::ExecOutput output;
    bool ok;
    std::string summary;
    std::string text;
  };
  // Success shows the caller's summary and drops the output. Status 3 gets its own summary, with
  // the script's output trimmed. Any other status is named in the summary, including the -1 of a
  // timeout. When standard output is blank, as in "  " with a line break, the error text is shown
  // instead, just as it came.
  for (const auto& c : std::vector<Case>{
           {{"ignored\n", "", 0}, true, "Nginx reloaded", ""},
           {{"Configuration test failed, so the service was not reloaded:\nnginx: [emerg] bad\n", "", 3}, false,
            "The configuration test failed, so nothing was changed.",
            "Configuration test failed, so the service was not reloaded:\nnginx: [emerg] bad"},
           {{"  \n", "Failed to stop nginx.service: Access denied\n", 1}, false, "The command exited with status 1.",
            "Failed to stop nginx.service: Access denied\n"},
           {{"", "Timed out after 90s", -1}, false, "The command exited with status -1.", "Timed out after 90s"},
       }) {
    const auto result = action_result_from_output(c.output, "Nginx reloaded");
    EXPECT_EQ(std::tuple(result.ok, result.summary, result.text), std::tuple(c.ok, c.summary, c.text)) << c.output.stdout_text;
  }
  // A test with nothing to show gets "(no output)", so that the text is never empty after a silent
  // success.
  auto test = web_test_result(WebEngine::ols, PackageFamily::apt_get, {"\n", "", 0});
  EXPECT_EQ(std::tuple(test.ok, test.summary, test.text),
            std::tuple(true, std::string("openlitespeed -t passed."), std::string("(no output)")));
  test = web_test_result(WebEngine::nginx, PackageFamily::apt_get, {"nginx: [emerg] bad\n", "", 1});
  EXPECT_EQ(std::tuple(test.ok, test.summary, test.text),
            std::tuple(false, std::string("nginx -t failed (exit 1). Reload and restart stay blocked until this is fixed."),
                       std::string("nginx: [emerg] bad")));
  // Unlike in the action results above, error text used as test output is trimmed.
  EXPECT_EQ(web_test_output({"", " Timed out after 60s ", -1}), "Timed out after 60s");
  EXPECT_EQ(json::write(web_action_result_to_json({true, "Nginx enabled on boot", ""}), json::Layout::Compact),
            R"({"ok":true,"summary":"Nginx enabled on boot","text":""})");
  EXPECT_EQ(web_action_word(ServiceAction::disable), "disabled on boot");
  // The label is for display and leaves out the adapter option that the real command carries. For
  // Apache it depends on the package family.
  EXPECT_EQ(engine_test_label(WebEngine::caddy, PackageFamily::none), "caddy validate --config /etc/caddy/Caddyfile");
  EXPECT_EQ(engine_test_label(WebEngine::apache, PackageFamily::dnf), "apachectl configtest");
}

}  // namespace
}  // namespace quarn::webservers
