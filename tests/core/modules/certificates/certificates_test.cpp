/*
 * Checks both directions of the certificate module's exchange with a server: the shell scripts and
 * certbot commands it sends, and the readers that turn the printed lines back into lists and JSON.
 * Made-up lines go through cert_line and use_line into the list reader, which ties CERT and USE
 * lines together by path and takes an END line as the sign of a whole run. One test cuts the
 * printing code out of the real script and runs it, so writer and reader are tried against each
 * other. Captured scripts and outputs are compared as well, so a script's text and its fixtures
 * have to change together.
 */
#include "core/modules/certificates/certificates.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/certificate_der.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::certificates {
namespace {

// Outer blanks and a missing "GMT" are accepted, but another zone, trailing text, a missing
// seconds field or a month in the wrong case gives no date. Days are checked against the real
// calendar: Feb 29 passes in 2024 and fails in 2023. A lenient reader would roll Feb 30 over into
// March and show a wrong expiry.
TEST(CertificateDate, ReadsOpenSslDatesStrictly) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"Mar  5 12:00:00 2025 GMT", 1741176000},
      {"Feb 29 23:59:59 2024 GMT", 1709251199},
      {" Dec 31 00:00:00 2030 ", 1924905600},
      {"Feb 30 12:00:00 2025 GMT", std::nullopt},
      {"Feb 29 12:00:00 2023 GMT", std::nullopt},
      {"Mar  5 12:00:00 2025 UTC", std::nullopt},
      {"Mar  5 24:00:00 2025 GMT", std::nullopt},
      {"Mar  5 12:60:00 2025 GMT", std::nullopt},
      {"Mar  5 12:00 2025 GMT", std::nullopt},
      {"mar  5 12:00:00 2025 GMT", std::nullopt},
      {"Mar  5 12:00:00 2025 GMT x", std::nullopt},
      {"Mar 123 12:00:00 2025 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(read_certificate_date(text), seconds) << text;
}

// The lines as the script writes them: the path, issuer and name in base64, the certificate in
// base64 of its DER form.
std::string cert_line(std::string_view path, std::string_view source, std::string_view end, std::string_view issuer,
                      std::string_view name, const std::vector<std::string>& domains, std::string_view rest = "") {
  // The order of the fields is the contract with the reader: path, source, end date, issuer,
  // common name, DER. The rest goes directly before the line break, so a caller that wants further
  // fields has to bring their "|" itself.
  return text::fill("CERT|{}|{}|{}|{}|{}|{}{}\n", ssh::base64_encode(path), source, end, ssh::base64_encode(issuer),
                    ssh::base64_encode(name), ssh::base64_encode(test::certificate_der(domains)), rest);
}

// Only the path is encoded. It has to be the same path as in a CERT line for the user to be
// attached to that certificate.
std::string use_line(std::string_view path, std::string_view user) {
  return text::fill("USE|{}|{}\n", ssh::base64_encode(path), user);
}

TEST(CertificateList, FoldsPathsAndCollectsUsers) {
  const std::string output =
      "CERTBOT|1\n"
      "RENEW|cron\n"
      "RENEW|systemd timer\n" +
      cert_line("/etc/letsencrypt/archive/shop/cert1.pem", "Let's Encrypt", "Jun  1 10:00:00 2031 GMT", "Let's Encrypt",
                "shop.example.test", {"shop.example.test", "www.shop.example.test"}) +
      "USE|" + ssh::base64_encode("/etc/letsencrypt/archive/shop/cert1.pem") + "|nginx\r\n" +
      cert_line("/etc/ssl/shared.pem", "nginx", "Jan  1 00:00:00 2030 GMT", "Acme", "shared.test", {}) +
      use_line("/etc/ssl/shared.pem", "nginx") +
      cert_line("/etc/ssl/shared.pem", "Apache", "Jan  1 00:00:00 2030 GMT", "Acme", "shared.test", {}) +
      use_line("/etc/ssl/shared.pem", "Apache") + use_line("/etc/ssl/shared.pem", "nginx") +
      use_line("/etc/ssl/shared.pem", "") + use_line("/etc/ssl/nowhere.pem", "nginx") +
      "CERT|" + ssh::base64_encode("/etc/ssl/short.pem") + "|nginx|Jan  1 00:00:00 2030 GMT|QWNtZQ==|Y24=\n" +
      cert_line("/etc/ssl/self.pem", "Apache", "Feb 30 00:00:00 2030 GMT", "", "", {}, "||extra") + "END|1";
  const auto list = parse_certificate_list(output);
  EXPECT_TRUE(list.complete);
  EXPECT_TRUE(list.has_certbot);
  // The output has two RENEW lines, and the later one wins over "cron".
  EXPECT_EQ(list.renewal, "systemd timer");
  EXPECT_EQ(list.error, std::nullopt);
  // Five CERT lines leave three certificates: the two for shared.pem fold into one, and short.pem
  // is dropped because its line ends before the DER field. The USE line for nowhere.pem creates
  // nothing, as no CERT line has that path.
  ASSERT_EQ(list.certs.size(), 3u);
  const auto& shop = list.certs[0];
  // For a certbot path the lineage's folder gives the name, not the common name shop.example.test.
  // That folder name is what certbot expects as --cert-name.
  EXPECT_EQ(shop.name, "shop");
  EXPECT_TRUE(shop.lets_encrypt);
  EXPECT_EQ(shop.domains, (std::vector<std::string>{"shop.example.test", "www.shop.example.test"}));
  // The USE line of this certificate ends in "\r\n"; the carriage return must not become part of
  // the user's name.
  EXPECT_EQ(shop.used_by, std::vector<std::string>{"nginx"});
  EXPECT_EQ(shop.expires, 1938074400);
  const auto& shared = list.certs[1];
  // The first CERT line of this path said nginx and the second Apache; the second one's source is
  // shown.
  EXPECT_EQ(shared.source, "Apache");
  EXPECT_FALSE(shared.lets_encrypt);
  EXPECT_EQ(shared.name, "shared.test");
  // A certificate without alternative names falls back to its common name as the only domain.
  EXPECT_EQ(shared.domains, std::vector<std::string>{"shared.test"});
  // The USE lines came as nginx, Apache, nginx and an empty user. The result is sorted, holds each
  // user once and leaves the empty one out.
  EXPECT_EQ(shared.used_by, (std::vector<std::string>{"Apache", "nginx"}));
  const auto& self = list.certs[2];
  // With an empty common name and no lineage folder, the file's name is what is left to show. The
  // surplus "||extra" fields of this line do no harm.
  EXPECT_EQ(self.name, "self.pem");
  // The fallback to the common name applies even when that is empty, so the list has one empty
  // entry rather than none.
  EXPECT_EQ(self.domains, std::vector<std::string>{""});
  // Feb 30 is no date: the expiry is absent, but the certificate stays in the list.
  EXPECT_EQ(self.expires, std::nullopt);
  EXPECT_TRUE(json::write(certificate_list_to_json(list), json::Layout::Compact)
                  .starts_with(R"({"certs":[{"path":"/etc/letsencrypt/archive/shop/cert1.pem","name":"shop","expires":1938074400,)"
                               R"("issuer":"Let's Encrypt","domains":["shop.example.test","www.shop.example.test"],)"
                               R"("source":"Let's Encrypt","usedBy":["nginx"],"letsEncrypt":true},)"));
}

// A "|" in a name, run through the script's own printing under dash, and domains holding the
// script's separators and markers, OpenSSL's own separator of names, blanks, escapes as text and
// bytes outside ASCII: every field reads as the certificate holds it, and the next certificate
// stays.
TEST(CertificateList, NamesWithSeparatorsAndEscapes) {
  const std::vector<std::string> domains = {
      "a.test", "x.test, DNS:forged.test", "sp ace.test", "line\nDNS:forged.test", "t\tab", "\\n\\0101",
      "p|ipe", "-lead", "q'u\"d", "$(id)", "@@END", "END|1", "CERT|Lw==|nginx|x|||", std::string(240, 'n'),
      "x\xF0\x9F\x90\x8D", "bad\xFF"};
  const std::string script = std::string(cert_list_script());
  // Takes the function b() out of the script, up to the line break before emit(). The two have to
  // stay neighbours in this order in the script, or the cut no longer yields the function alone.
  const std::string b = script.substr(script.find("b() {"), script.find("\nemit() {") - script.find("b() {"));
  // The first line that starts with two blanks and printf 'CERT| is the one under test; its
  // indentation is part of the search.
  const std::string print = script.substr(script.find("  printf 'CERT|"), script.find("\n", script.find("  printf 'CERT|")) -
                                                                                 script.find("  printf 'CERT|"));
  // The assignments stand in for what the script reads from a certificate. The second round sets
  // only p, cn and der, so src, end and iss keep their values from the first.
  const std::string run = b + "\np=/etc/ssl/a.pem src=nginx end='Jan  1 00:00:00 2030 GMT' iss='Acme | Co' cn='a|b.test' der=" +
                          ssh::base64_encode(test::certificate_der(domains)) + "\n" + print +
                          "\np=/etc/ssl/next.pem cn=next.test der=" + ssh::base64_encode(test::certificate_der({"next.test"})) +
                          "\n" + print + "\necho END\\|1\n";
  // The quoting hands the program to dash as one argument, so the outer shell leaves its quotes,
  // "$" signs and line breaks alone.
  const auto list = parse_certificate_list(test::shell_output("dash -c " + text::shell_single_quote(run)));
  // Domains such as "END|1", "CERT|..." and the one with a line break must not end the list or
  // start another certificate.
  ASSERT_EQ(list.certs.size(), 2u);
  EXPECT_EQ(list.certs[0].name, "a|b.test");
  EXPECT_EQ(list.certs[0].issuer, "Acme | Co");
  std::vector<std::string> shown = domains;
  // The byte FF cannot occur in UTF-8 and is read as the replacement character, while the valid
  // four-byte character in the domain before it stays as it is.
  shown.back() = "bad\uFFFD";
  EXPECT_EQ(list.certs[0].domains, shown);
  EXPECT_EQ(list.certs[1].path, "/etc/ssl/next.pem");
  EXPECT_EQ(list.certs[1].domains, std::vector<std::string>{"next.test"});
  EXPECT_TRUE(list.complete);
  // A certificate field that is no certificate, or not base64, leaves the common name.
  for (const char* der : {"", "bm90IGEgY2VydA==", "not base64"})
    EXPECT_EQ(parse_certificate_list(text::fill("CERT|{}|nginx|x||{}|{}\n", ssh::base64_encode("/c.pem"),
                                                ssh::base64_encode("c.test"), der))
                  .certs.at(0)
                  .domains,
              std::vector<std::string>{"c.test"})
        << der;
}

TEST(CertificateList, ErrorsAndCutOffRuns) {
  auto list = parse_certificate_list("ERR|openssl is not installed\n");
  // An ERR line counts as a finished run even without END: the script gave its answer.
  EXPECT_TRUE(list.complete);
  EXPECT_EQ(list.error, "openssl is not installed");
  EXPECT_TRUE(list.certs.empty());
  EXPECT_FALSE(list.has_certbot);
  // Everything after the first "|" is the message, further separators included.
  EXPECT_EQ(parse_certificate_list("ERR|a|b").error, "a|b");
  // A bare ERR still reports an error, with an empty text; it is not the same as no error.
  EXPECT_EQ(parse_certificate_list("ERR").error, "");
  // A RENEW line without a value still replaces the earlier "cron".
  EXPECT_EQ(parse_certificate_list("RENEW|cron\nRENEW\nEND|1").renewal, "");
  list = parse_certificate_list(cert_line("/a.pem", "nginx", "Jan  1 00:00:00 2030 GMT", "I", "a.test", {"a.test"}) +
                                "USE|" + ssh::base64_encode("/a.pem") + "|ng");
  // The output stops in the middle of "nginx" and has no END line. The cut user is kept as "ng",
  // so complete is the only sign that the list may lack something.
  EXPECT_FALSE(list.complete);
  ASSERT_EQ(list.certs.size(), 1u);
  EXPECT_EQ(list.certs[0].used_by, std::vector<std::string>{"ng"});
  EXPECT_EQ(json::write(certificate_list_to_json(parse_certificate_list("")), json::Layout::Compact),
            R"({"certs":[],"renewal":"","hasCertbot":false,"error":null,"complete":false})");
}

// The script's output on the test host: a certbot lineage that nginx loads through its live link,
// Debian's snake-oil certificate that both nginx's snippet and Apache's default-ssl site name (two
// CERT lines from the two loops), a self-signed certificate of an Apache site and one in Caddy's
// storage.
TEST(CertificateList, ReadsTheTestHostsOutput) {
  const auto list = parse_certificate_list(test::read_fixture("certificates/cert_list_root.txt"));
  EXPECT_TRUE(list.complete);
  EXPECT_TRUE(list.has_certbot);
  EXPECT_EQ(list.renewal, "systemd timer");
  std::vector<std::string> seen;
  for (const auto& c : list.certs) {
    std::string users;
    for (const auto& u : c.used_by) users += "," + u;
    // Each certificate becomes one line of text, so a mismatch shows the whole list at once. A
    // missing expiry would read as -1.
    seen.push_back(c.name + "|" + c.source + "|" + users + "|" + (c.lets_encrypt ? "le" : "-") + "|" +
                   std::to_string(c.expires.value_or(-1)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "shop.example.test|Let's Encrypt|,nginx|le|1956287176",
                      "vm|Apache|,Apache,nginx|-|2113880616",
                      "intranet.example.test|Apache|,Apache|-|1833080781",
                      "caddy.example.test|Caddy|,Caddy|-|1799125582",
                  }));
  EXPECT_EQ(list.certs[0].domains, (std::vector<std::string>{"shop.example.test", "www.shop.example.test"}));
  EXPECT_EQ(list.certs[1].domains, std::vector<std::string>{"vm"});
  EXPECT_EQ(list.certs[2].domains, std::vector<std::string>{"intranet.example.test"});
  EXPECT_EQ(list.certs[2].issuer, "Quarn Test");
  EXPECT_EQ(list.certs[3].domains, std::vector<std::string>{"caddy.example.test"});
}

TEST(CertificateList, ScriptIsTheCapturedOne) {
  // The whole text, as the host test sends it when it captures the fixture.
  EXPECT_EQ(cert_list_script(), test::read_fixture("certificates/cert_list.sh"));
  EXPECT_TRUE(cert_list_script().starts_with("\nexport LC_ALL=C\n"));
  // END has to be the script's last command; printed earlier, it would make a run that was cut off
  // afterwards look complete.
  EXPECT_TRUE(cert_list_script().ends_with("echo \"END|1\"\n"));
}

TEST(CertificateName, Rule) {
  // Any lineage the listing can show (a folder's name), quoted wherever it goes.
  for (const char* good : {"shop.example.test", "a", "A-b_c.9", "x-0001", "lq$(id)w", "a b", "it's", "b\u00fccher", "*.a",
                           "a;b", "-", "-x", "a|b", "\\n\\0101", "@@END", "\U0001F600", "\"q\""})
    EXPECT_TRUE(is_valid_cert_name(good)) << good;
  // The name stands for one folder in a path such as /live/NAME/, so a slash, "." and ".." would
  // lead elsewhere. Control characters, DEL included, are refused too.
  for (const char* bad : {"", ".", "..", "a/b", "a\n", "a\tb", "\x7f"}) EXPECT_FALSE(is_valid_cert_name(bad)) << bad;
}

TEST(CertificateUsage, ScriptAndReader) {
  const auto script = cert_usage_script("lq$(id)w");
  EXPECT_TRUE(script.starts_with("export LC_ALL=C\n"));
  // The single quotes keep the shell from running $(id), and -F makes grep take the name as plain
  // text. The slash after the name keeps a search for "shop" from matching "shop2".
  EXPECT_NE(script.find("-exec grep -qsF -- '/live/lq$(id)w/' {} \\; -exec sh -c "), std::string::npos);
  EXPECT_TRUE(script.ends_with("echo \"END|1\"\n"));
  const auto b = [](std::string_view path) { return ssh::base64_encode(path); };
  const auto uses = parse_certificate_uses("USE|on|" + b("/etc/nginx/sites-available/shop") + "\r\nUSE|off|" +
                                           b("/etc/apache2/sites-available/old.conf") + "\nUSE|on|" + b("/x|y\nUSE|on|/z") +
                                           "\nUSE|on|/raw path\nUSE|maybe|" + b("/m") + "\nUSE|on|" +
                                           b("/etc/nginx/sites-available/shop") + "\nEND|1\n");
  // Of six USE lines three remain, sorted by file. The repeated shop site is folded, and the
  // unencoded path and the state "maybe" are dropped. The line break and "USE|on|" inside an
  // encoded path stay part of that path.
  ASSERT_EQ(uses.size(), 3u);
  EXPECT_FALSE(uses[0].active);
  EXPECT_EQ(uses[0].file, "/etc/apache2/sites-available/old.conf");
  EXPECT_TRUE(uses[1].active);
  EXPECT_EQ(uses[1].file, "/etc/nginx/sites-available/shop");
  EXPECT_EQ(uses[2].file, "/x|y\nUSE|on|/z");
  EXPECT_TRUE(json::write(certificate_uses_to_json(uses), json::Layout::Compact)
                  .starts_with(R"([{"file":"/etc/apache2/sites-available/old.conf","active":false},)"));
}

// The usage script as the host test sends it when it captures its output: the lineage's own
// site file (linked from sites-enabled) and a disabled site that names it.
TEST(CertificateUsage, ReadsTheTestHostsOutput) {
  EXPECT_EQ(cert_usage_script("shop.example.test"), test::read_fixture("certificates/cert_usage.sh"));
  const auto uses = parse_certificate_uses(test::read_fixture("certificates/cert_usage_root.txt"));
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].file, "/etc/nginx/sites-available/le-old");
  EXPECT_FALSE(uses[0].active);
  EXPECT_EQ(uses[1].file, "/etc/nginx/sites-available/shop.example.test.conf");
  EXPECT_TRUE(uses[1].active);
}

TEST(CertificateCommands, RenewAndDelete) {
  // The running web servers are reloaded through systemd or OpenRC once certbot succeeded.
  const auto all = renew_command(std::nullopt);
  // If certbot fails, the script exits with certbot's status before any reload.
  EXPECT_TRUE(all.starts_with("export LC_ALL=C; certbot renew --non-interactive --no-random-sleep-on-renew || exit $?\n"
                              "for u in nginx apache2 httpd; do\n"));
  // A unit that is not active is skipped, so a renewal does not touch a web server that is
  // stopped.
  EXPECT_NE(all.find("systemctl is-active --quiet \"$u\" 2>/dev/null || continue; systemctl reload \"$u\" 2>&1\n"),
            std::string::npos);
  EXPECT_NE(all.find("rc-service \"$u\" status >/dev/null 2>&1 || continue; PATH=/usr/sbin:/usr/bin:/sbin:/bin "
                     "rc-service \"$u\" reload 2>&1\n"),
            std::string::npos);
  // Naming one certificate adds --force-renewal, because certbot otherwise leaves a certificate
  // alone that is not yet close to its expiry.
  EXPECT_TRUE(renew_command("shop.example.test")
                  .starts_with("export LC_ALL=C; certbot renew --non-interactive --no-random-sleep-on-renew --cert-name="
                               "'shop.example.test' --force-renewal || exit $?\n"));
  EXPECT_EQ(delete_command("shop"), "export LC_ALL=C; certbot delete --non-interactive --cert-name='shop'");
}

}  // namespace
}  // namespace quarn::certificates
