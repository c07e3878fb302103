/*
 * Follows the site list from raw script output to its JSON answer. Dumped files and certificate
 * end dates are parsed from marked lines, and a listed site gains an id, a certificate key and the
 * names usable for certbot. The last tests run list_web_sites over canned answers: one script for
 * each installed engine, then one probe for the certificate dates. A script that ran but failed is
 * reported inside the answer, while one that could not run fails the whole list.
 */
#include "core/modules/webservers/site_listing.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/webservers/list_sites.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }
std::string b64(std::string_view text) { return ssh::base64_encode(text); }

TEST(SiteDump, HeadersContentAndTheEnd) {
  // A header needs path, flag and group, so short is dropped; an extra field is ignored. /lost is
  // dropped because another header follows where its content line belongs, whereas the empty line
  // after b counts as empty content. The flag 2 does not enable c.conf, and text that is not
  // base64 leaves the file listed with empty text. Nothing after @@END is read.
  const auto dump = parse_site_dump(
      "noise\n@@F|/etc/nginx/sites-available/a|1|available\n" + b64("server {}") + "\n"
      "@@F|/etc/nginx/sites-available/short|1\n"
      "@@F|/etc/nginx/sites-available/b|0|available|extra\n\n"
      "@@F|/lost|1|x\n@@F|/etc/nginx/conf.d/c.conf|2|conf.d\nnot base64!\n"
      "@@END\n@@F|/after|1|available\n" + b64("x") + "\n");
  EXPECT_TRUE(dump.complete);
  ASSERT_EQ(dump.files.size(), 3u);
  EXPECT_EQ(dump.files[0].path, "/etc/nginx/sites-available/a");
  EXPECT_TRUE(dump.files[0].enabled);
  EXPECT_EQ(dump.files[0].text, "server {}");
  EXPECT_EQ(dump.files[1].path, "/etc/nginx/sites-available/b");
  EXPECT_FALSE(dump.files[1].enabled);
  EXPECT_EQ(dump.files[1].group, "available");
  EXPECT_EQ(dump.files[1].text, "");
  EXPECT_EQ(dump.files[2].path, "/etc/nginx/conf.d/c.conf");
  EXPECT_FALSE(dump.files[2].enabled);
  EXPECT_EQ(dump.files[2].text, "");
  // A cut-off end marker leaves the dump incomplete; the next line shows that only the marker's
  // beginning is compared.
  EXPECT_FALSE(parse_site_dump("@@F|/a|1|available\n" + b64("x") + "\n@@EN\n").complete);
  EXPECT_TRUE(parse_site_dump("@@ENDED").complete);
}

TEST(CertificateDates, Lines) {
  // The day is not checked against the month: Feb 30 rolls over to Mar 2, 60 days after 1 January
  // 2031, while Jan 32 is dropped. Hours, minutes and seconds are added unchecked, so 25:61:61
  // runs into the next day, and unreadable time pieces are skipped if three numbers remain. A
  // later line for the same key replaces the earlier one, which gives a.pem its extra 86400.
  const auto dates = parse_cert_dates(
      "@@C|file:/a.pem|Jan  1 00:00:00 2030 GMT\n"
      "@@C|file:/b.pem|Mar 15 12:00:00 2031 GMT\r\n"
      "@@C|file:/feb.pem|Feb 30 00:00:00 2031 GMT\n"
      "@@C|file:/mar.pem|Mar  2 00:00:00 2031 GMT\n"
      "@@C|file:/old.pem|Dec 31 23:59:59 1969 GMT\n"
      "@@C|file:/odd.pem|Jan 1 12::30:x:05 2030\n"
      "@@C|file:/late.pem|Jan 1 25:61:61 2030 GMT\n"
      "@@C|file:/empty.pem|\n"
      "@@C|file:/day.pem|Jan 32 00:00:00 2030 GMT\n"
      "@@C|file:/month.pem|January 1 00:00:00 2030 GMT\n"
      "@@C|file:/lower.pem|jan 1 00:00:00 2030 GMT\n"
      "@@C|file:/short.pem|Jan 1 00:00 2030 GMT\n"
      "@@C|file:/long.pem|Jan 1 00:00:00:00 2030 GMT\n"
      "@@C|file:/five.pem|Jan 1 00:00:00 2030 GMT extra\n"
      "@@C|file:/bars.pem|Jan 1 00:00:00 2030|GMT\n"
      "@@C|file:/a.pem|Jan  2 00:00:00 2030 GMT\n"
      "C|file:/x.pem|Jan 1 00:00:00 2030 GMT\n");
  const std::map<std::string, std::int64_t> expected = {
      {"file:/a.pem", 1893456000 + 86400},
      {"file:/b.pem", 1931342400},
      {"file:/feb.pem", 1930176000},
      {"file:/mar.pem", 1930176000},
      {"file:/old.pem", -1},
      {"file:/odd.pem", 1893456000 + 12 * 3600 + 30 * 60 + 5},
      {"file:/late.pem", 1893456000 + 25 * 3600 + 61 * 60 + 61},
  };
  EXPECT_EQ(dates, expected);
  std::size_t at = 0;
  // at is moved past each field taken, so the calls depend on their order. x and
  // 9223372036854775808, one above the largest int64, are skipped on the way to 9.
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), 7);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), -3);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), 9);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), std::nullopt);
  at = 0;
  EXPECT_EQ(next_integer_field("-9223372036854775808", at), INT64_MIN);
}

TEST(CertificateDates, ScriptQuotesEveryKey) {
  const std::string script = cert_expiry_script({"caddy:shop.example", "file:/etc/ssl/it's.pem", "other", "caddy:"});
  const std::string head(web_script_prelude());
  ASSERT_TRUE(script.starts_with(head));
  // The key "other", with neither a caddy: nor a file: prefix, gets no line. If openssl is missing
  // the script leaves with status 0 and prints no dates. A certificate that is not found still
  // prints its key with an empty date, which the date parser drops.
  EXPECT_EQ(script.substr(head.size()),
            "one() { printf '@@C|%s|' \"$1\"; [ -n \"$2\" ] && [ -f \"$2\" ] && openssl x509 -enddate -noout -in \"$2\" "
            "2>/dev/null | cut -d= -f2 | tr -d '\\n'; echo; }\n"
            "command -v openssl >/dev/null 2>&1 || exit 0\n"
            "one 'caddy:shop.example' \"$(find /var/lib/caddy/.local/share/caddy/certificates -type f -name "
            "'shop.example.crt' 2>/dev/null | head -n 1)\"\n"
            "one 'file:/etc/ssl/it'\\''s.pem' '/etc/ssl/it'\\''s.pem'\n"
            "one 'caddy:' \"$(find /var/lib/caddy/.local/share/caddy/certificates -type f -name '.crt' 2>/dev/null | head -n 1)\"\n");
}

TEST(ListedSites, KeysIdsAndCertbotNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"shop.example", true}, {"a-b.c0", true}, {"localhost", false}, {"", false},
                                         {"*.shop.example", false}, {"10.0.0.1", false}, {"::1", false},
                                         {"_acme.example", false}, {"a/b.example", false}, {"1.2.3.x", true},
                                         {"b\u00fccher.example", false}})
    EXPECT_EQ(is_public_domain_name(c.name), c.valid) << c.name;

  Site caddy = site_new(WebEngine::caddy, "/etc/caddy/Caddyfile", "caddy", "a, *.b.example, c.example");
  caddy.domains = {"a", "*.b.example", "c.example"};
  caddy.tls = caddy.tls_automatic = true;
  caddy.block_header = "a, *.b.example, c.example";
  caddy.block_index = 1;
  // The substring starts at the closing brace of the plain site's JSON, so only the three added
  // fields are compared. a has no dot and *.b.example is a wildcard, which leaves c.example for
  // the key.
  EXPECT_EQ(compact(listed_site_to_json(caddy)).substr(compact(site_to_json(caddy)).size() - 1),
            R"(,"id":"caddy|/etc/caddy/Caddyfile|a, *.b.example, c.example|1","certKey":"caddy:c.example","certbotDomains":["c.example"]})");
  caddy.domains = {"a"};
  EXPECT_EQ(cert_key(caddy), std::nullopt);
  Site nginx = site_new(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available", "shop");
  nginx.cert_path = "/etc/ssl/shop.pem";
  EXPECT_EQ(cert_key(nginx), "file:/etc/ssl/shop.pem");
  EXPECT_EQ(listed_site_to_json(nginx)["id"], "nginx|/etc/nginx/sites-available/shop||0");
  // Without a certificate path the nginx site has no key, even with automatic TLS set.
  nginx.cert_path.reset();
  nginx.tls_automatic = true;
  EXPECT_EQ(cert_key(nginx), std::nullopt);
}

// Runs the site list over canned answers, keeping the scripts it was asked to run.
struct StandIn {
  std::map<std::string, ssh::ExecOutput> answers;  // by a line that marks the script
  std::vector<std::string> scripts;

  ScriptRunner runner() {
    // The lambda holds a pointer to this object, so the StandIn has to outlive the runner. Scripts
    // are recorded before the lookup, so unanswered ones count too.
    return [this](std::string script, std::chrono::seconds) -> runtime::Task<std::expected<ssh::ExecOutput, std::string>> {
      scripts.push_back(script);
      for (const auto& [mark, output] : answers)
        if (script.find(mark) != std::string::npos) co_return output;
      co_return std::unexpected(std::string("no answer"));
    };
  }
};

WebDetection with_engines(std::initializer_list<WebEngine> engines) {
  WebDetection detection;
  for (auto engine : engines) {
    auto status = engine_status_new(engine);
    status.installed = true;
    detection.engines[engine] = status;
  }
  return detection;
}

TEST(ListWebSites, NoEngineSendsNothing) {
  StandIn stand_in;
  WebDetection detection = with_engines({});
  detection.engines[WebEngine::apache] = engine_status_new(WebEngine::apache);  // found, not installed
  auto answer = runtime::block_on(list_web_sites(detection, stand_in.runner()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(compact(*answer), R"({"sites":[],"error":null,"certDates":{}})");
  EXPECT_TRUE(stand_in.scripts.empty());
}

TEST(ListWebSites, EnginesInOrderFailuresAndOneProbe) {
  StandIn stand_in;
  const std::string tls_site = "server { listen 443 ssl; ssl_certificate /etc/ssl/shop.pem; server_name shop.example; }";
  stand_in.answers["d=/etc/nginx"] = {"@@F|/etc/nginx/sites-available/a|1|available\n" + b64(tls_site) + "\n"
                                      "@@F|/etc/nginx/sites-available/b|0|available\n" + b64(tls_site) + "\n@@END\n",
                                      "", 0};
  // No end marker and a failing status: Apache ends up in the error field, x.conf is not listed,
  // and the other engines go on.
  stand_in.answers["/etc/apache2/sites-available ]"] = {"@@F|/etc/apache2/sites-available/x.conf|1|available\n", "Timed out after 40s", -1};
  // Despite status 1 this complete dump is accepted and adds no error.
  stand_in.answers["emit /etc/caddy/Caddyfile"] = {"@@F|/etc/caddy/Caddyfile|1|caddy\n" + b64(":8080 {\n}\n") + "\n@@END\n", "", 1};
  stand_in.answers["one() {"] = {"@@C|file:/etc/ssl/shop.pem|Jan  1 00:00:00 2030 GMT\n", "", 0};
  // The engines are passed in reverse; the scripts still run nginx, apache, caddy.
  auto answer = runtime::block_on(
      list_web_sites(with_engines({WebEngine::caddy, WebEngine::apache, WebEngine::nginx}), stand_in.runner()));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(stand_in.scripts.size(), 4u);
  EXPECT_NE(stand_in.scripts[0].find("d=/etc/nginx"), std::string::npos);
  EXPECT_NE(stand_in.scripts[1].find("/etc/apache2/sites-available"), std::string::npos);
  EXPECT_NE(stand_in.scripts[2].find("/etc/caddy/Caddyfile"), std::string::npos);
  // Three lines beyond the prelude: the function, the openssl check and a single lookup, since
  // sites a and b share one certificate.
  EXPECT_EQ(std::count(stand_in.scripts[3].begin(), stand_in.scripts[3].end(), '\n'),
            std::count(web_script_prelude().begin(), web_script_prelude().end(), '\n') + 3);
  const auto& sites = (*answer)["sites"];
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0]["name"], "a");
  EXPECT_EQ(sites[1]["name"], "b");
  EXPECT_EQ(sites[1]["certKey"], "file:/etc/ssl/shop.pem");
  EXPECT_EQ(sites[2]["id"], "caddy|/etc/caddy/Caddyfile|:8080|0");
  EXPECT_EQ((*answer)["error"], "Apache: Timed out after 40s");
  EXPECT_EQ(compact((*answer)["certDates"]), R"({"file:/etc/ssl/shop.pem":1893456000})");
}

TEST(ListWebSites, AScriptThatCannotRunFailsTheList) {
  StandIn stand_in;
  // No answer is set, so the runner itself returns an error, and that ends the list instead of
  // landing in its error field.
  auto answer = runtime::block_on(list_web_sites(with_engines({WebEngine::nginx}), stand_in.runner()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no answer");
}

}  // namespace
}  // namespace quarn::webservers
