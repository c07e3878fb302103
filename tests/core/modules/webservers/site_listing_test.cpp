/*
 * Follows a site list from the shell scripts that fetch it to the JSON answer. A script prints one
 * record per line with free text in base64, parse_site_dump turns the records into files, and
 * parse_cert_dates does the same for certificate end dates. The listing is tried on canned text,
 * on a real shell over a temporary folder and on output captured from a host. The last tests put
 * these steps together through list_web_sites, with a runner that answers from a table instead of
 * a host.
 */
#include "core/modules/webservers/site_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "core/json/writer.hpp"
#include "core/modules/webservers/list_sites.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/record.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }
std::string b64(std::string_view text) { return ssh::base64_encode(text); }

// A file record: path and content in base64, as "emit" prints it.
std::string file_record(std::string_view path, std::string_view flag, std::string_view group, std::string_view text) {
  // Only the path and the content can hold a bar or a line break, and base64 has neither, so a
  // record stays one line with five fixed parts. The flag and the group are plain words and go in
  // as they are.
  return "@@F|" + b64(path) + "|" + std::string(flag) + "|" + std::string(group) + "|" + b64(text) + "\n";
}

TEST(SiteDump, RecordsAndTheEnd) {
  // Lines that are no records, such as the noise in front, are passed over. The third path holds a
  // line reading @@END, which must not end the listing early. Near misses like @@ENDED don't count
  // as the end either, as checked on its own below.
  const auto dump = parse_site_dump("noise\n" + file_record("/etc/nginx/sites-available/a", "1", "available", "server {}") +
                                    file_record("/etc/nginx/sites-available/shop|1|available", "0", "available", "") +
                                    file_record("/etc/nginx/sites-available/sy\n@@END", "0", "available", "x") +
                                    "@@END|\n@@ENDED\n@@END\n");
  EXPECT_TRUE(dump.complete);
  ASSERT_EQ(dump.files.size(), 3u);
  EXPECT_EQ(dump.files[0].path, "/etc/nginx/sites-available/a");
  EXPECT_TRUE(dump.files[0].enabled);
  EXPECT_EQ(dump.files[0].text, "server {}");
  EXPECT_EQ(dump.files[1].path, "/etc/nginx/sites-available/shop|1|available");
  EXPECT_FALSE(dump.files[1].enabled);
  EXPECT_EQ(dump.files[1].group, "available");
  EXPECT_EQ(dump.files[2].path, "/etc/nginx/sites-available/sy\n@@END");
  EXPECT_EQ(dump.files[2].text, "x");
  // No end record, a raw header of the old form, or a record cut short: not the whole listing.
  EXPECT_FALSE(parse_site_dump(file_record("/a", "1", "available", "x")).complete);
  EXPECT_FALSE(parse_site_dump("@@ENDED\n").complete);
  EXPECT_FALSE(parse_site_dump("@@F|/etc/nginx/sites-available/a|1|available\n@@END\n").complete);
  // "server" is eight characters in base64. The five kept are one full group of four and a single
  // left over, which can't be decoded. The end record that follows doesn't make up for it.
  EXPECT_FALSE(parse_site_dump("@@F|" + b64("/a") + "|1|available|" + b64("server").substr(0, 5) + "\n@@END\n").complete);
}

// The nginx listing run by this machine's /bin/sh over a folder of its own, with names that hold
// the record's separators, its end marker and line breaks.
TEST(SiteDump, HostileFileNamesListedWhole) {
  test::TempDir dir;
  const std::string d = dir.path();
  // Each name aims at a different slip: a leading dash can be taken for an option, $(id) would run
  // if unquoted, backslash sequences are expanded by some echo commands, and a line break at the
  // end is dropped by $(...).
  const std::vector<std::string> names = {"shop", "shop|1|available", "sy\n@@END", "sq\nw", "-x", "it's \"$(id)\"",
                                          "tab\there", "\\n\\0101", "late", "end\n"};
  ASSERT_EQ(::mkdir((d + "/sites-available").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "/sites-enabled").c_str(), 0755), 0);
  for (const auto& name : names) {
    // Every file gets the same text, holding the number of names, which is why server_name 10 is
    // expected below.
    std::ofstream(d + "/sites-available/" + name) << "server { server_name " << names.size() << "; }";
  }
  ASSERT_EQ(::symlink((d + "/sites-available/shop").c_str(), (d + "/sites-enabled/shop").c_str()), 0);
  // This link has another name than its file, so the file counts as enabled only if links are
  // judged by their target.
  ASSERT_EQ(::symlink((d + "/sites-available/sq\nw").c_str(), (d + "/sites-enabled/other").c_str()), 0);
  std::string script = site_listing_script(WebEngine::nginx);
  const auto at = script.find("d=/etc/nginx\n");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "d=/etc/nginx" with its line break. The check before it matters, as
  // replace throws when given npos.
  script.replace(at, 13, "d=" + text::shell_single_quote(d) + "\n");
  std::string output;
  // Quoted twice: the folder inside the script, then the whole script as the single argument of sh
  // -c.
  FILE* pipe = ::popen(("sh -c " + text::shell_single_quote(script)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  const auto dump = parse_site_dump(output);
  EXPECT_TRUE(dump.complete);
  // A map would hide a file listed twice; the count of dump.files at the end catches that.
  std::map<std::string, bool> listed;
  for (const auto& file : dump.files) {
    EXPECT_EQ(file.group, "available");
    EXPECT_EQ(file.text, "server { server_name 10; }");
    // Cuts off the folder by its length, leaving the bare name, line breaks included, to compare
    // with the names above.
    listed[file.path.substr(d.size() + std::string("/sites-available/").size())] = file.enabled;
  }
  std::map<std::string, bool> expected;
  for (const auto& name : names) expected[name] = name == "shop" || name == "sq\nw";
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(dump.files.size(), names.size());
}

// Captured on the test host by webservers_hostile_names_hosttest.sh, through the root login, with
// its hostile site files in sites-available, each linked from sites-enabled, beside Debian's
// default site.
TEST(SiteDump, CapturedWithHostileNames) {
  // The captured output is evidence only for the script that produced it. When the script changes,
  // this fails first, and the capture has to be made anew together with it.
  EXPECT_EQ(site_listing_script(WebEngine::nginx), test::read_fixture("webservers/site_listing_nginx.sh"));
  const auto dump = parse_site_dump(test::read_fixture("webservers/site_listing_nginx_hostile.txt"));
  EXPECT_TRUE(dump.complete);
  std::set<std::string> paths;
  for (const auto& file : dump.files) {
    EXPECT_TRUE(file.enabled) << file.path;
    EXPECT_EQ(file.group, "available") << file.path;
    paths.insert(file.path);
  }
  // The set drops repeats, so equal sizes mean that no path was listed twice.
  EXPECT_EQ(paths.size(), dump.files.size());
  for (const char* name : {"default", "shop", "shop|1|available", "sy\n@@END", "sq\nw", "tab\there", "-lead", "@@END",
                           "@@F|x|1|available|eA==", "G|done|1", "astral\U0001F600"})
    EXPECT_TRUE(paths.contains(std::string("/etc/nginx/sites-available/") + name)) << name;
  // This path has 27 + 240 = 267 bytes, which is 356 characters in base64. The base64 tool usually
  // wraps its output at 76, so the record is whole only if that wrapping is off or undone.
  EXPECT_TRUE(paths.contains("/etc/nginx/sites-available/" + std::string(240, 'a')));
}

TEST(CertificateDates, Lines) {
  // The dates are written below in a readable form and turned into records by the loop, so that a
  // case stays easy to read and add.
  std::string lines;
  for (std::string_view line : text::split_at(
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
           "C|file:/x.pem|Jan 1 00:00:00 2030 GMT\n",
           '\n')) {
    // Each line of the old form, as its record: the key and the date in base64.
    const auto bar = line.find('|', 4);
    if (bar == std::string_view::npos) continue;
    lines += std::string(line.substr(0, 3)) + "|" + b64(line.substr(4, bar - 4)) + "|" + b64(line.substr(bar + 1)) + "\n";
  }
  // A key may hold a bar once it is encoded. The second record was left unencoded and must give no
  // entry.
  lines += "@@C|" + b64("file:/a|b.pem") + "|" + b64("Jan  1 00:00:00 2030 GMT") + "\n@@C|file:/raw.pem|x\n";
  const auto dates = parse_cert_dates(lines);
  // The later of two records for a.pem wins, hence the extra day. Days run over the end of a
  // month, so Feb 30 equals Mar 2, and hours and minutes are added up without a range check:
  // 25:61:61 is 93721 seconds. Day 32, a month not written like "Jan", or a wrong number of parts
  // gives no entry. For old.pem -1 is a real time, one second before 1970, and no error mark.
  const std::map<std::string, std::int64_t> expected = {
      {"file:/a.pem", 1893456000 + 86400},
      {"file:/b.pem", 1931342400},
      {"file:/feb.pem", 1930176000},
      {"file:/mar.pem", 1930176000},
      {"file:/old.pem", -1},
      {"file:/odd.pem", 1893456000 + 12 * 3600 + 30 * 60 + 5},
      {"file:/late.pem", 1893456000 + 25 * 3600 + 61 * 60 + 61},
      {"file:/a|b.pem", 1893456000},
  };
  EXPECT_EQ(dates, expected);
  // The position is carried from call to call. The x and the number one above the largest 64-bit
  // value are both skipped, so the third call gives 9 and the fourth finds nothing.
  std::size_t at = 0;
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), 7);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), -3);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), 9);
  EXPECT_EQ(next_integer_field("+7:-3:x:9223372036854775808:9", at), std::nullopt);
  at = 0;
  // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
  // negating afterwards would lose it.
  EXPECT_EQ(next_integer_field("-9223372036854775808", at), INT64_MIN);
}

TEST(CertificateDates, ScriptQuotesEveryKey) {
  // Keys are known by their prefix, caddy: or file:. "other" has neither and gets no line in the
  // script, while "caddy:" with nothing behind it still gets one.
  const std::string script = cert_expiry_script({"caddy:shop.example", "file:/etc/ssl/it's.pem", "other", "caddy:"});
  const std::string head(web_script_prelude());
  ASSERT_TRUE(script.starts_with(head));
  // Without openssl the script leaves with status 0 and no records. For a certificate that isn't
  // found, one() sends a record with an empty date, which parse_cert_dates drops as it does
  // empty.pem.
  EXPECT_EQ(script.substr(head.size()),
            std::string(text::kRecordShell) +
            "one() { qn_d=; [ -n \"$2\" ] && [ -f \"$2\" ] && qn_d=$(openssl x509 -enddate -noout -in \"$2\" 2>/dev/null | "
            "cut -d= -f2 | tr -d '\\n'); qr_rec @@C \"$(qr_b64 \"$1\")\" \"$(qr_b64 \"$qn_d\")\"; }\n"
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
  // A name needs a dot and plain ASCII labels. An address is refused, but 1.2.3.x passes because
  // its last label isn't a number. Wildcards and underscores are refused.
  for (const auto& c : std::vector<Case>{{"shop.example", true}, {"a-b.c0", true}, {"localhost", false}, {"", false},
                                         {"*.shop.example", false}, {"10.0.0.1", false}, {"::1", false},
                                         {"_acme.example", false}, {"a/b.example", false}, {"1.2.3.x", true},
                                         {"b\u00fccher.example", false}})
    EXPECT_EQ(is_public_domain_name(c.name), c.valid) << c.name;

  Site caddy = site_new(WebEngine::caddy, "/etc/caddy/Caddyfile", "caddy", "a, *.b.example, c.example");
  // Neither a, which has no dot, nor the wildcard counts as a public name, so the certificate key
  // and the certbot list both come down to c.example.
  caddy.domains = {"a", "*.b.example", "c.example"};
  caddy.tls = caddy.tls_automatic = true;
  caddy.block_header = "a, *.b.example, c.example";
  caddy.block_index = 1;
  // The listed form is the site's own object with three more keys. Cutting at the size less one
  // starts just where that object's closing brace would have stood.
  EXPECT_EQ(compact(listed_site_to_json(caddy)).substr(compact(site_to_json(caddy)).size() - 1),
            R"(,"id":"caddy|/etc/caddy/Caddyfile|a, *.b.example, c.example|1","certKey":"caddy:c.example","certbotDomains":["c.example"]})");
  caddy.domains = {"a"};
  EXPECT_EQ(cert_key(caddy), std::nullopt);
  Site nginx = site_new(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available", "shop");
  nginx.cert_path = "/etc/ssl/shop.pem";
  EXPECT_EQ(cert_key(nginx), "file:/etc/ssl/shop.pem");
  // With no block header its place in the id stays empty but keeps its bar, giving "||0", so the
  // id has four parts here too.
  EXPECT_EQ(listed_site_to_json(nginx)["id"], "nginx|/etc/nginx/sites-available/shop||0");
  nginx.cert_path.reset();
  // Without a certificate path this nginx site has no key, even with the automatic flag set.
  nginx.tls_automatic = true;
  EXPECT_EQ(cert_key(nginx), std::nullopt);
}

// Runs the site list over canned answers, keeping the scripts it was asked to run.
struct StandIn {
  std::map<std::string, ssh::ExecOutput> answers;  // by a line that marks the script
  std::vector<std::string> scripts;

  ScriptRunner runner() {
    // The task refers to this object and to the lambda holding the pointer, so both must live
    // until it has finished. In the tests the runner is a temporary that lasts through the whole
    // block_on call.
    return [this](std::string script, std::chrono::seconds) -> runtime::Task<std::expected<ssh::ExecOutput, std::string>> {
      // Noted before the search for an answer, so scripts that get none are kept too.
      scripts.push_back(script);
      // Answers are tried in the order of their marks and the first match wins, so a mark should
      // occur in one script only.
      for (const auto& [mark, output] : answers)
        if (script.find(mark) != std::string::npos) co_return output;
      co_return std::unexpected(std::string("no answer"));
    };
  }
};

// Engines not named are absent from the detection, which is a different case from an entry whose
// installed is false.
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
  // The answer keeps all three keys even with nothing to list, and error is null rather than left
  // out.
  EXPECT_EQ(compact(*answer), R"({"sites":[],"error":null,"certDates":{}})");
  EXPECT_TRUE(stand_in.scripts.empty());
}

TEST(ListWebSites, EnginesInOrderFailuresAndOneProbe) {
  StandIn stand_in;
  // Both nginx files use this same certificate, which is what lets the test show that it is asked
  // about once.
  const std::string tls_site = "server { listen 443 ssl; ssl_certificate /etc/ssl/shop.pem; server_name shop.example; }";
  stand_in.answers["d=/etc/nginx"] = {file_record("/etc/nginx/sites-available/a", "1", "available", tls_site) +
                                          file_record("/etc/nginx/sites-available/b", "0", "available", tls_site) + "@@END\n",
                                      "", 0};
  // A record arrives here, but no end record. The listing is not whole, so its site is left out
  // and the error text is reported instead.
  stand_in.answers["/etc/apache2/sites-available ]"] = {
      file_record("/etc/apache2/sites-available/x.conf", "1", "available", ""), "Timed out after 40s", -1};
  // Status 1, yet the end record is there, so this listing counts as whole and its site is kept.
  stand_in.answers["emit /etc/caddy/Caddyfile"] = {
      file_record("/etc/caddy/Caddyfile", "1", "caddy", ":8080 {\n}\n") + "@@END\n", "", 1};
  stand_in.answers["one() {"] = {"@@C|" + b64("file:/etc/ssl/shop.pem") + "|" + b64("Jan  1 00:00:00 2030 GMT") + "\n", "", 0};
  // The engines are given in another order than the one expected: the scripts run for nginx, then
  // Apache, then Caddy.
  auto answer = runtime::block_on(
      list_web_sites(with_engines({WebEngine::caddy, WebEngine::apache, WebEngine::nginx}), stand_in.runner()));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(stand_in.scripts.size(), 4u);
  EXPECT_NE(stand_in.scripts[0].find("d=/etc/nginx"), std::string::npos);
  EXPECT_NE(stand_in.scripts[1].find("/etc/apache2/sites-available"), std::string::npos);
  EXPECT_NE(stand_in.scripts[2].find("/etc/caddy/Caddyfile"), std::string::npos);
  // Three of the five lines are the one() definition, the check for openssl and a single probe;
  // the others come from kRecordShell. A second probe for the shared certificate would make it
  // six.
  EXPECT_EQ(std::count(stand_in.scripts[3].begin(), stand_in.scripts[3].end(), '\n'),
            std::count(web_script_prelude().begin(), web_script_prelude().end(), '\n') + 5);
  const auto& sites = (*answer)["sites"];
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0]["name"], "a");
  EXPECT_EQ(sites[1]["name"], "b");
  EXPECT_EQ(sites[1]["certKey"], "file:/etc/ssl/shop.pem");
  EXPECT_EQ(sites[2]["id"], "caddy|/etc/caddy/Caddyfile|:8080|0");
  // One engine's failure is reported under its name beside the sites of the others and doesn't
  // fail the answer.
  EXPECT_EQ((*answer)["error"], "Apache: Timed out after 40s");
  EXPECT_EQ(compact((*answer)["certDates"]), R"({"file:/etc/ssl/shop.pem":1893456000})");
}

// Here the runner itself fails, as no answer was set up. Unlike an incomplete listing, that ends
// the whole list, and the runner's message is passed on unchanged.
TEST(ListWebSites, AScriptThatCannotRunFailsTheList) {
  StandIn stand_in;
  auto answer = runtime::block_on(list_web_sites(with_engines({WebEngine::nginx}), stand_in.runner()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no answer");
}

}  // namespace
}  // namespace quarn::webservers
