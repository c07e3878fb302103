/*
 * Checks the validation of a certbot request and the shell script that installs certbot if needed
 * and runs it. The validation returns the first error it meets, or nothing for a usable request,
 * and the script is compared as exact text after the shared prelude. Nothing is installed or run
 * here.
 */
#include "core/modules/webservers/certbot.hpp"

#include <gtest/gtest.h>

#include "core/modules/webservers/scripts.hpp"

namespace quarn::webservers {
namespace {

TEST(CertbotRequest, ChecksEmailThenNamesThenEngine) {
  const std::vector<std::string> good = {"shop.example.test", "www.shop.example.test"};
  const std::string bad_email = "Enter the email address Let's Encrypt should use for expiry notices.";
  const std::string bad_names = "Certificates need public domain names (not IP addresses or wildcards).";
  const std::string bad_engine = "certbot can configure Nginx and Apache sites.";
  struct Case {
    std::string email;
    std::vector<std::string> domains;
    WebEngine engine;
    std::optional<std::string> error;
  };
  // Rows with several faults fix the order of the checks: an empty address with no domains on
  // caddy reports the email first. One bad name spoils the whole list, as "a_b.test" does beside
  // "shop.test", and a last label of one letter is refused in an address.
  const std::vector<Case> cases = {
      {"ops@example.org", good, WebEngine::nginx, std::nullopt},
      {"ops@example.org", {"a1.example"}, WebEngine::apache, std::nullopt},
      {"ops@localhost", good, WebEngine::nginx, bad_email},
      {"ops@example.o", good, WebEngine::nginx, bad_email},
      {"", {}, WebEngine::caddy, bad_email},
      {"ops@example.org", {}, WebEngine::nginx, bad_names},
      {"ops@example.org", {"192.0.2.1"}, WebEngine::nginx, bad_names},
      {"ops@example.org", {"[::1]"}, WebEngine::nginx, bad_names},
      {"ops@example.org", {"*.example.test"}, WebEngine::nginx, bad_names},
      {"ops@example.org", {"localhost"}, WebEngine::nginx, bad_names},
      {"ops@example.org", {"shop.test", "a_b.test"}, WebEngine::nginx, bad_names},
      {"ops@example.org", good, WebEngine::caddy, bad_engine},
      {"ops@example.org", good, WebEngine::ols, bad_engine},
  };
  for (const auto& c : cases) EXPECT_EQ(certbot_request_error(c.email, c.domains, c.engine), c.error) << c.email;
}

TEST(CertbotScript, InstallsWhenMissingThenRunsCertbotWithQuotedValues) {
  // The apostrophes in a domain and in the address show that each value is quoted for the shell on
  // its own.
  const std::string script = certbot_script(WebEngine::apache, {"shop.example.test", "it's.example"}, "o'ps@example.org");
  ASSERT_TRUE(script.starts_with(web_script_prelude()));
  const std::string body = script.substr(web_script_prelude().size());
  // The have function asks for the apache plugin as well as the program, so certbot without its
  // plugin still leads to an install. The echoed command is one quoted string, so it prints the
  // values without running them. The exit code is saved straight after certbot because the echo
  // that follows would replace it.
  EXPECT_EQ(body,
            "export DEBIAN_FRONTEND=noninteractive\n"
            "fam=none; for m in apt-get dnf yum apk; do if command -v $m >/dev/null 2>&1; then fam=$m; break; fi; done\n"
            "have() { command -v certbot >/dev/null 2>&1 && certbot plugins 2>/dev/null | grep -q '^\\* apache$'; }\n"
            "if ! have; then\n"
            "  echo \"Installing certbot and its apache plugin...\"\n"
            "  case \"$fam\" in\n"
            "apt-get) apt-get update -qq; apt-get install -y certbot python3-certbot-apache ;;\n"
            "dnf|yum) $fam install -y certbot python3-certbot-apache ;;\n"
            "apk) apk add --no-cache certbot certbot-apache ;;\n"
            "*) echo \"No supported package manager found to install certbot.\"; exit 2 ;;\n"
            "  esac\n"
            "command -v certbot >/dev/null 2>&1 || { echo \"ERROR: certbot could not be installed.\"; exit 2; }\n"
            "fi\n"
            "echo '+ certbot --apache --non-interactive --agree-tos --email o'\\''ps@example.org --redirect "
            "--keep-until-expiring -d shop.example.test -d it'\\''s.example'\n"
            "certbot --apache --non-interactive --agree-tos --email 'o'\\''ps@example.org' --redirect "
            "--keep-until-expiring -d 'shop.example.test' -d 'it'\\''s.example'\n"
            "rc=$?\n"
            "echo\n"
            "if [ $rc -eq 0 ]; then echo \"Certificate installed. HTTP requests are now redirected to HTTPS.\"; else printf '%s\\n' "
            "\"certbot failed (exit $rc). The site configuration was left unchanged.\"; fi\n"
            "exit $rc\n");
  // The package name follows the engine, so an nginx request must not install the apache plugin.
  EXPECT_NE(certbot_script(WebEngine::nginx, {"a.test"}, "a@b.cd").find("python3-certbot-nginx"), std::string::npos);
}

}  // namespace
}  // namespace quarn::webservers
