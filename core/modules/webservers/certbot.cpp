/*
 * Checks a certificate request and builds the shell script that carries it out. The check must
 * come first, since the script builder treats every engine except Apache as nginx and does not
 * look at the names or the address again. The script installs certbot and the plugin if either is
 * missing, prints the command, runs it and passes on its exit status.
 */
#include "core/modules/webservers/certbot.hpp"

#include <algorithm>

#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/site_listing.hpp"
#include "core/text/fill.hpp"
#include "core/text/regex_match.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::webservers {

std::optional<std::string> certbot_request_error(std::string_view email, const std::vector<std::string>& domains,
                                                 WebEngine engine) {
  if (!text::regex_is_match(email, R"(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)"))
    return std::string("Enter the email address Let's Encrypt should use for expiry notices.");
  // The empty list needs its own test, because all_of is true for it and the script would then
  // name no domain.
  if (domains.empty() || !std::all_of(domains.begin(), domains.end(), [](const std::string& d) { return is_public_domain_name(d); }))
    return std::string("Certificates need public domain names (not IP addresses or wildcards).");
  if (engine != WebEngine::nginx && engine != WebEngine::apache)
    return std::string("certbot can configure Nginx and Apache sites.");
  return std::nullopt;
}

std::string certbot_script(WebEngine engine, const std::vector<std::string>& domains, std::string_view email) {
  const std::string_view plugin = engine == WebEngine::apache ? "apache" : "nginx";
  // Two lists are built: one with each name quoted for the command that runs, one plain for the
  // echoed command, which is quoted once as a whole.
  std::string quoted_names;
  std::string shown_names;
  for (const auto& domain : domains) {
    quoted_names += (quoted_names.empty() ? "-d " : " -d ") + text::shell_single_quote(domain);
    shown_names += (shown_names.empty() ? "-d " : " -d ") + domain;
  }
  const std::string shown = text::fill("+ certbot --{} --non-interactive --agree-tos --email {} --redirect --keep-until-expiring {}",
                                       plugin, email, shown_names);
  std::string script(web_script_prelude());
  script += "export DEBIAN_FRONTEND=noninteractive\n";
  // The first manager found wins, so a system with both dnf and yum uses dnf. If none is found,
  // `fam` stays "none" and the case below ends with exit 2.
  script += "fam=none; for m in apt-get dnf yum apk; do if command -v $m >/dev/null 2>&1; then fam=$m; break; fi; done\n";
  // `have` needs both the command and the plugin, so a certbot that lacks the wanted plugin still
  // goes through the install step.
  script += text::fill("have() { command -v certbot >/dev/null 2>&1 && certbot plugins 2>/dev/null | grep -q '^\\* {}$'; }\n", plugin);
  script += "if ! have; then\n";
  script += text::fill("  echo \"Installing certbot and its {} plugin...\"\n", plugin);
  script += "  case \"$fam\" in\n";
  script += text::fill("apt-get) apt-get update -qq; apt-get install -y certbot python3-certbot-{} ;;\n", plugin);
  script += text::fill("dnf|yum) $fam install -y certbot python3-certbot-{} ;;\n", plugin);
  script += text::fill("apk) apk add --no-cache certbot certbot-{} ;;\n", plugin);
  script += "*) echo \"No supported package manager found to install certbot.\"; exit 2 ;;\n";
  script += "  esac\n";
  // Tests for the command rather than the package manager's status, so an install that reported an
  // error but left certbot usable goes on.
  script += "command -v certbot >/dev/null 2>&1 || { echo \"ERROR: certbot could not be installed.\"; exit 2; }\n";
  script += "fi\n";
  script += text::fill("echo {}\n", text::shell_single_quote(shown));
  script += text::fill("certbot --{} --non-interactive --agree-tos --email {} --redirect --keep-until-expiring {}\n", plugin,
                       text::shell_single_quote(email), quoted_names);
  // The status is saved at once, as the next echo would overwrite it.
  script += "rc=$?\n";
  script += "echo\n";
  script += "if [ $rc -eq 0 ]; then echo \"Certificate installed. HTTP requests are now redirected to HTTPS.\"; else printf '%s\\n' \"certbot failed (exit $rc). The site configuration was left unchanged.\"; fi\n";
  script += "exit $rc\n";
  return script;
}

}  // namespace quarn::webservers
