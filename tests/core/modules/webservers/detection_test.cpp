/*
 * Checks how the text printed by the web server detection becomes a WebDetection, how that becomes
 * JSON, and how a new run is merged with an earlier one. Most parser cases append the closing
 * "G|done|1" record, go through parsed() and compare compact JSON as a whole string, so the key
 * order and the defaults are pinned along with the values. Other cases read output captured on a
 * real host from fixture files. The last tests cover the choice of the service unit and the exact
 * text of the detection script. The tests share no state, so they can run in any order.
 */
#include "core/modules/webservers/detection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "core/json/writer.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

// Uses EXPECT because the ASSERT macros of GoogleTest need a function that returns void. On
// unreadable output the failure is recorded and the caller goes on with an empty detection, so its
// own comparisons fail too instead of reading an empty result.
WebDetection parsed(const std::string& output) {
  auto detection = parse_web_detection(output);
  EXPECT_TRUE(detection) << output;
  return detection.value_or(WebDetection{});
}

// The comparisons below are on text, so a reordered key fails them just as a wrong value does.
std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// Output counts as complete only with the exact record "G|done|1". Text that was cut off, a done
// line without its value and the prefix "GG" are all refused. The closing record itself needs no
// line break after it. With nothing else reported, hasSs is true, because it takes a noss line to
// turn it off.
TEST(WebDetectionParser, CompletenessAndDefaults) {
  EXPECT_FALSE(parse_web_detection(""));
  EXPECT_FALSE(parse_web_detection("G|fam|apt-get\nE|nginx|installed|1\n"));
  EXPECT_FALSE(parse_web_detection("G|done\n"));
  EXPECT_FALSE(parse_web_detection("GG|done|1\n"));
  EXPECT_EQ(compact(web_detection_to_json(parsed("G|done|1"))),
            R"({"family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":"",)"
            R"("phpSockets":[],"sitesAvailable":[],"engines":{},"ports":[]})");
}

TEST(WebDetectionParser, GeneralLines) {
  struct Case {
    std::string lines;
    std::string json;  // the record less its engines and ports
  };
  // A user id counts as root as "0" but not as "00", and an unknown family such as pacman becomes
  // "none". The ipv6 line counts by being there, even with an empty value. A later webuser
  // replaces the earlier one and keeps its leading space. PHP sockets keep the order of first
  // appearance without duplicates, while sitesAvailable drops names that are not engines and
  // follows the engine order, so apache, lighttpd, nginx gives nginx, apache. Short lines, unknown
  // prefixes, unknown keys and blank lines change nothing.
  const std::vector<Case> cases = {
      {"G|fam|apt-get\nG|uid|0\n", R"("family":"apt-get","isRoot":true,"hasIpv6":false,"hasSs":true,"webUser":"","phpSockets":[],"sitesAvailable":[])"},
      {"G|fam|pacman\nG|uid|00\n", R"("family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":"","phpSockets":[],"sitesAvailable":[])"},
      {"G|fam|dnf\nG|uid|1000\nG|ipv6|\nG|noss|1\n", R"("family":"dnf","isRoot":false,"hasIpv6":true,"hasSs":false,"webUser":"","phpSockets":[],"sitesAvailable":[])"},
      {"G|webuser|nginx\nG|webuser| www-data\n", R"("family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":" www-data","phpSockets":[],"sitesAvailable":[])"},
      {"G|php|/run/php/b.sock\nG|php|/run/php/a.sock\nG|php|/run/php/b.sock\n", R"("family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":"","phpSockets":["/run/php/b.sock","/run/php/a.sock"],"sitesAvailable":[])"},
      {"G|sa|apache\nG|sa|lighttpd\nG|sa|nginx\nG|sa|apache\n", R"("family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":"","phpSockets":[],"sitesAvailable":["nginx","apache"])"},
      {"G|uid\nX|fam|apk\nG|other|1\n\r\n", R"("family":"none","isRoot":false,"hasIpv6":false,"hasSs":true,"webUser":"","phpSockets":[],"sitesAvailable":[])"},
  };
  for (const auto& c : cases) {
    // The closing record is added here, so a case holds just the lines it is about.
    std::string text = compact(web_detection_to_json(parsed(c.lines + "G|done|1\n")));
    EXPECT_EQ(text, "{" + c.json + R"(,"engines":{},"ports":[]})") << c.lines;
  }
}

TEST(WebDetectionParser, EngineLines) {
  struct Case {
    std::string lines;
    std::string status;
  };
  const std::string base = R"("engine":"nginx","installed":)";
  // A line with an unknown key still creates the nginx entry, but not as installed. The installed
  // line counts whatever its value, so "installed|0" gives true, whereas newer needs exactly "1"
  // and "yes" gives false. Empty active and enabled values fall back to "inactive" and "disabled",
  // and the version is trimmed. The test exit must fit a signed 32-bit number: +2147483647 and
  // -2147483648 are read, 2147483648 and "abc" give null. Test output that is not valid base64
  // becomes an empty string.
  const std::vector<Case> cases = {
      {"E|nginx|deep|1\n", base + R"(false,"version":"","service":"","active":"inactive","enabled":"disabled","package":"","installedVersion":"","candidateVersion":"","updateAvailable":false,"testExit":null,"testOutput":"")"},
      {"E|nginx|installed|0\nE|nginx|ver| 1.24.0 \nE|nginx|svc|nginx\nE|nginx|active|\nE|nginx|enabled|\n"
       "E|nginx|pkg|nginx\nE|nginx|inst|1.22.1-9\nE|nginx|cand|1.22.1-9+deb12u1\nE|nginx|newer|yes\n"
       "E|nginx|test|abc\nE|nginx|extra|x|y\n",
       base + R"(true,"version":"1.24.0","service":"nginx","active":"inactive","enabled":"disabled","package":"nginx","installedVersion":"1.22.1-9","candidateVersion":"1.22.1-9+deb12u1","updateAvailable":false,"testExit":null,"testOutput":"")"},
      {"E|nginx|installed|1\nE|nginx|active|failed\nE|nginx|enabled|static\nE|nginx|newer|1\nE|nginx|test|-1\n",
       base + R"(true,"version":"","service":"","active":"failed","enabled":"static","package":"","installedVersion":"","candidateVersion":"","updateAvailable":true,"testExit":-1,"testOutput":"")"},
      {"E|nginx|installed|1\nE|nginx|test|+2147483647\n", base + R"(true,"version":"","service":"","active":"inactive","enabled":"disabled","package":"","installedVersion":"","candidateVersion":"","updateAvailable":false,"testExit":2147483647,"testOutput":"")"},
      {"E|nginx|installed|1\nE|nginx|test|2147483648\n", base + R"(true,"version":"","service":"","active":"inactive","enabled":"disabled","package":"","installedVersion":"","candidateVersion":"","updateAvailable":false,"testExit":null,"testOutput":"")"},
      {"E|nginx|installed|1\nE|nginx|test|-2147483648\nE|nginx|testout|bmdpbng6IG9rCg==\n", base + R"(true,"version":"","service":"","active":"inactive","enabled":"disabled","package":"","installedVersion":"","candidateVersion":"","updateAvailable":false,"testExit":-2147483648,"testOutput":"nginx: ok\n")"},
      {"E|nginx|installed|1\nE|nginx|testout|not base64!\n", base + R"(true,"version":"","service":"","active":"inactive","enabled":"disabled","package":"","installedVersion":"","candidateVersion":"","updateAvailable":false,"testExit":null,"testOutput":"")"},
  };
  for (const auto& c : cases) {
    // Two lines that must have no effect are added to each case: an engine name that is not known,
    // and an nginx line without a value. One entry in the map shows that lighttpd was dropped, and
    // the ASSERT keeps at() from throwing when nginx is missing.
    auto detection = parsed(c.lines + "E|lighttpd|installed|1\nE|nginx|short\nG|done|1\n");
    ASSERT_EQ(detection.engines.size(), 1u) << c.lines;
    EXPECT_EQ(compact(engine_status_to_json(detection.engines.at(WebEngine::nginx))), "{" + c.status + "}")
        << c.lines;
  }
  // Engines come out in their own order, whatever the order of the lines.
  auto all = parsed("E|ols|installed|1\nE|caddy|installed|1\nE|apache|installed|1\nE|nginx|installed|1\nG|done|1\n");
  // Held in a variable so that the document stays alive for the whole loop over its items.
  const auto record = web_detection_to_json(all);
  std::string keys;
  for (const auto& [key, value] : record["engines"].items()) keys += key + " ";
  EXPECT_EQ(keys, "nginx apache caddy ols ");
}

// The ss lines as the detection prints them: the whole of ss's output as one base64 record.
std::string ss_record(std::string_view lines) { return "P|" + ssh::base64_encode(lines) + "\n"; }

// Sockets are grouped by port and process, and the groups are sorted by port. The https line comes
// first in the input but after both records of port 80 in the result. nginx and apache2 on port 80
// stay two records, and the pid is that of the first process on the line, 813 and not 812.
TEST(WebDetectionParser, PortLines) {
  const std::string nginx4 =
      "LISTEN 0      511          0.0.0.0:80        0.0.0.0:*    users:((\"nginx\",pid=813,fd=6),(\"nginx\",pid=812,fd=6))\n";
  // The address is what stands before the last colon, so "[::]:80" gives "[::]" and 80. This line
  // is fed in twice below, and the address is still listed once.
  const std::string nginx6 =
      "LISTEN 0      511             [::]:80           [::]:*    users:((\"nginx\",pid=813,fd=7),(\"nginx\",pid=812,fd=7))\n";
  const std::string apache = "LISTEN 0 511 *:80 *:* users:((\"apache2\",pid=900,fd=4))\n";
  const std::string https = "LISTEN 0 511 0.0.0.0:443 0.0.0.0:* users:((\"caddy\",pid=77,fd=9))\n";
  // A plus sign before the port is accepted. A line without a users part is still listed, with an
  // empty process and pid and a null engine.
  const std::string alt = "LISTEN 0 4096 127.0.0.1:+8080 0.0.0.0:*\n";
  // None of these gives a record: the ports "*" and "http" are not numbers, 65536 is one above the
  // largest port, and the last line lacks the peer address column.
  const std::string ignored =
      "LISTEN 0 4096 *:* 0.0.0.0:* users:((\"x\",pid=1,fd=1))\n"
      "LISTEN 0 4096 0.0.0.0:http 0.0.0.0:*\n"
      "LISTEN 0 4096 0.0.0.0:65536 0.0.0.0:*\n"
      "LISTEN 0 4096 0.0.0.0:22\n";
  // The two extra P lines, one without a value and one whose value is not a base64 record of
  // sockets, add nothing and do not spoil the record before them.
  auto detection = parsed(ss_record(https + alt + nginx4 + nginx6 + nginx6 + apache + ignored) + "P\nP|LISTEN\nG|done|1\n");
  EXPECT_EQ(compact(web_detection_to_json(detection)["ports"]),
            R"([{"port":80,"addresses":["0.0.0.0","[::]"],"process":"nginx","pid":"813","engine":"nginx"},)"
            R"({"port":80,"addresses":["*"],"process":"apache2","pid":"900","engine":"apache"},)"
            R"({"port":443,"addresses":["0.0.0.0"],"process":"caddy","pid":"77","engine":"caddy"},)"
            R"({"port":8080,"addresses":["127.0.0.1"],"process":"","pid":"","engine":null}])");
}

// Any login names its own processes: a name that holds line breaks, quotes, commas and marker
// lines is that process's name, and every other socket stays listed.
TEST(WebDetectionParser, ProcessNamesAreNeverLines) {
  // The name on port 9000 contains a done record and the start of a socket line for port 1, and no
  // port 1 may appear in the result. The name on 9001 contains a quote and a false pid: stopping
  // at the first quote would give "q" with pid 1, where the right answer is the longer name with
  // pid 42. Port 9002 has two processes, of which the first is reported. The last line has no line
  // break and must still be read.
  const std::string lines =
      "LISTEN 0 5 0.0.0.0:9000 0.0.0.0:* users:((\"a\nG|done|1\nLISTEN 0 5 0.0.0.0:1 x\",pid=41,fd=3))\n"
      "LISTEN 0 511 0.0.0.0:80 0.0.0.0:* users:((\"nginx\",pid=813,fd=6))\n"
      "LISTEN 0 5 0.0.0.0:9001 0.0.0.0:* users:((\"q\",pid=1,fd=2\",pid=42,fd=3))\n"
      "LISTEN 0 5 0.0.0.0:9002 0.0.0.0:* users:((\"@@END\n\",pid=43,fd=3),(\"b\",pid=44,fd=3))\n"
      "LISTEN 0 5 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=500,fd=3))";
  // Base64 has no line breaks or bars, so whatever a name contains, the whole socket list stays
  // one P line for the parser.
  auto detection = parsed(ss_record(lines) + "G|done|1\n");
  EXPECT_EQ(compact(web_detection_to_json(detection)["ports"]),
            R"([{"port":22,"addresses":["0.0.0.0"],"process":"sshd","pid":"500","engine":null},)"
            R"({"port":80,"addresses":["0.0.0.0"],"process":"nginx","pid":"813","engine":"nginx"},)"
            R"({"port":9000,"addresses":["0.0.0.0"],"process":"a\nG|done|1\nLISTEN 0 5 0.0.0.0:1 x","pid":"41","engine":null},)"
            R"({"port":9001,"addresses":["0.0.0.0"],"process":"q\",pid=1,fd=2","pid":"42","engine":null},)"
            R"({"port":9002,"addresses":["0.0.0.0"],"process":"@@END\n","pid":"43","engine":null}])");
  // The detection is whole only by its own record: a "G|done|1" inside a name is not the end.
  EXPECT_FALSE(parse_web_detection(ss_record(lines)));
}

// Captured on the test host by webservers_hostile_names_hosttest.sh: a process of the login without
// sudo, named "a", line break, "@@CG", line break, "G|done|1", listens on 127.0.0.1:9333.
TEST(WebDetectionParser, CapturedWithAHostileProcessName) {
  const auto detection = parse_web_detection(test::read_fixture("webservers/detect_quick_hostile_process.txt"));
  // ASSERT, because the detection is dereferenced below.
  ASSERT_TRUE(detection);
  std::map<std::uint16_t, std::string> by_port;
  // If two records share a port, the later name stays in the map. Looking up a port that is not
  // there adds an empty name, so a missing port shows up as a failed comparison and not as an
  // exception.
  for (const auto& port : detection->ports) by_port[port.port] = port.process;
  EXPECT_EQ(by_port[9333], "a\n@@CG\nG|done|1");
  EXPECT_EQ(by_port[22], "sshd");
  EXPECT_EQ(by_port[80], "nginx");
}

TEST(WebDetectionParser, CapturedOnTheTestHost) {
  // Debian 12 with nginx running on port 80, Apache stopped and PHP-FPM: as root and as a login
  // without sudo, quick and deep.
  for (const char* name : {"quick_root", "deep_root", "quick_nosudo", "deep_nosudo"}) {
    const std::string which(name);
    // The expectations are derived from the fixture's name: "deep_nosudo" gives root false and
    // deep true. A new fixture has to follow the same naming.
    const bool root = which.ends_with("root");
    const bool deep = which.starts_with("deep");
    auto detection = parse_web_detection(test::read_fixture("webservers/detect_" + which + ".txt"));
    ASSERT_TRUE(detection) << which;
    EXPECT_EQ(detection->family, PackageFamily::apt_get);
    EXPECT_EQ(detection->is_root, root) << which;
    EXPECT_EQ(detection->web_user, "www-data");
    EXPECT_EQ(detection->php_sockets, (std::vector<std::string>{"/run/php/php-fpm.sock", "/run/php/php8.2-fpm.sock"}));
    EXPECT_EQ(detection->sites_available, (std::set<WebEngine>{WebEngine::nginx, WebEngine::apache}));
    // Stops here if an engine is missing, since at() below would throw.
    ASSERT_EQ(detection->engines.size(), 2u) << which;
    const auto& nginx = detection->engines.at(WebEngine::nginx);
    const auto& apache = detection->engines.at(WebEngine::apache);
    // 167 is the length of the expected text, which ends with the comma after installedVersion.
    // The fields after it differ between quick and deep runs and are checked one by one below. If
    // the expected text changes in length, this number must change with it.
    EXPECT_EQ(compact(engine_status_to_json(nginx)).substr(0, 167),
              R"({"engine":"nginx","installed":true,"version":"1.22.1","service":"nginx","active":"active","enabled":"enabled","package":"nginx","installedVersion":"1.22.1-9+deb12u12",)");
    EXPECT_EQ(apache.active, "inactive");
    EXPECT_EQ(apache.enabled, "disabled");
    EXPECT_EQ(apache.service, "apache2");
    EXPECT_EQ(apache.package, "apache2");
    // The candidate is filled in by the deep runs alone. Here it equals the installed version, so
    // no update is reported in either mode.
    EXPECT_EQ(nginx.candidate_version, deep ? "1.22.1-9+deb12u12" : "") << which;
    EXPECT_FALSE(nginx.update_available);
    // The configuration test has a result only when the run is both deep and made as root; in the
    // other three captures the exit stays empty, which differs from an exit of 0.
    EXPECT_EQ(nginx.test_exit, deep && root ? std::optional<std::int32_t>(0) : std::nullopt) << which;
    if (deep && root) {
      EXPECT_EQ(nginx.test_output,
                "nginx: the configuration file /etc/nginx/nginx.conf syntax is ok\n"
                "nginx: configuration file /etc/nginx/nginx.conf test is successful\n");
      // Only the end is compared, so lines that Apache prints before its verdict do not matter.
      EXPECT_TRUE(apache.test_output.ends_with("Syntax OK\n")) << apache.test_output;
    }
    // Port 80: nginx on both address families, one record; without sudo ss shows no processes.
    const auto& ports = detection->ports;
    ASSERT_FALSE(ports.empty());
    std::vector<std::uint16_t> numbers;
    for (const auto& p : ports) numbers.push_back(p.port);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    const auto http = std::find_if(ports.begin(), ports.end(), [](const ListeningPort& p) { return p.port == 80; });
    // The iterator is dereferenced below, so the test has to stop if port 80 was not found.
    ASSERT_NE(http, ports.end());
    EXPECT_EQ(http->addresses, (std::vector<std::string>{"0.0.0.0", "[::]"}));
    // Without sudo the port and its addresses are still known, but not who listens there, so the
    // engine is empty rather than guessed from the port number.
    EXPECT_EQ(http->engine, root ? std::optional<WebEngine>(WebEngine::nginx) : std::nullopt);
    EXPECT_EQ(http->process, root ? "nginx" : "");
    EXPECT_EQ(http->pid, root ? "73" : "");
  }
}

TEST(WebDetectionParser, CaddyValidateCapturedOnTheTestHost) {
  // Just the start of the rendered text is compared, so the rest of the capture is free to differ.
  // The "Error:" line must keep its place between the lines that begin with a level.
  const std::string rendered = render_test_output(test::read_fixture("webservers/caddy_validate.txt"));
  EXPECT_TRUE(rendered.starts_with(
      "info: using provided configuration\n"
      "Error: adapting config using caddyfile: /tmp/bad.Caddyfile:2: unrecognized directive: bogus_directive\n"
      "info: using provided configuration\n"
      "warn: server is listening only on the HTTP port, so no automatic HTTPS will be applied to this server (server_name: srv0)\n"
      "info: started background certificate maintenance\n"))
      << rendered;
}

TEST(WebDetectionParser, CaddyTestOutputIsRendered) {
  // A JSON object with a message becomes "level: message", followed by its error, server name or
  // file in brackets; other fields such as ts are dropped. A missing or non-text level becomes
  // "info", and a file that is not text is left out. An object without a message, broken JSON, an
  // array and plain text pass through unchanged, so nothing the test printed is lost.
  const std::string lines =
      "{\"level\":\"info\",\"msg\":\"using provided configuration\",\"file\":\"/etc/caddy/Caddyfile\"}\n"
      "{\"level\":\"error\",\"msg\":\"bad\",\"error\":\"unknown directive\",\"server_name\":\"srv0\",\"ts\":1}\n"
      "{\"msg\":\"no level\"}\n"
      "{\"level\":3,\"msg\":\"numeric level\",\"file\":7}\n"
      "{\"level\":\"warn\"}\n"
      "{not json\n"
      "[\"msg\"]\n"
      "plain";
  EXPECT_EQ(render_test_output(lines),
            "info: using provided configuration (file: /etc/caddy/Caddyfile)\n"
            "error: bad (error: unknown directive) (server_name: srv0)\n"
            "info: no level\n"
            "info: numeric level\n"
            "{\"level\":\"warn\"}\n"
            "{not json\n"
            "[\"msg\"]\n"
            "plain");
  // A final line break is kept and not doubled, just as the text above ends without one because
  // its input does.
  EXPECT_EQ(render_test_output("a\n"), "a\n");
  // White space around the base64 is dropped before decoding. Without its padding the same value
  // is refused and gives an empty string. The single byte 0xFF is not valid UTF-8, so it comes out
  // as the replacement character.
  EXPECT_EQ(decode_test_output("  aGk=\n"), "hi");
  EXPECT_EQ(decode_test_output("aGk"), "");
  EXPECT_EQ(decode_test_output("/w=="), "\uFFFD");
}

TEST(WebDetectionCache, QuickRunsKeepCandidatesAndTests) {
  // The earlier result that the runs below are merged with. The encoded test output is "ok" and a
  // line break. Caddy is in here so that the first merge can show what happens to an engine the
  // new run did not find.
  auto deep = parsed(
      "E|nginx|installed|1\nE|nginx|inst|1.24.0\nE|nginx|cand|1.26.0\nE|nginx|newer|1\n"
      "E|nginx|test|0\nE|nginx|testout|b2sK\nE|caddy|installed|1\nE|caddy|test|1\nG|done|1\n");
  // A quick run: the same installed version keeps the candidate and the flag, and the tests.
  auto quick = parsed("E|nginx|installed|1\nE|nginx|inst|1.24.0\nE|apache|installed|1\nG|done|1\n");
  // Changes its first argument in place. The last argument tells whether that new run was a deep
  // one.
  keep_earlier_results(quick, deep, false);
  const auto& n = quick.engines.at(WebEngine::nginx);
  EXPECT_EQ(n.candidate_version, "1.26.0");
  EXPECT_TRUE(n.update_available);
  EXPECT_EQ(n.test_exit, 0);
  EXPECT_EQ(n.test_output, "ok\n");
  // An engine that the new run did not report is not brought back, and one without an earlier
  // result, like apache, stays without a test.
  EXPECT_FALSE(quick.engines.contains(WebEngine::caddy));
  EXPECT_FALSE(quick.engines.at(WebEngine::apache).test_exit);
  // Upgraded by other means: the flag goes, the old candidate text stays.
  auto upgraded = parsed("E|nginx|installed|1\nE|nginx|inst|1.26.0\nG|done|1\n");
  // The installed version went from 1.24.0 to 1.26.0, so the earlier flag no longer applies to it.
  keep_earlier_results(upgraded, deep, false);
  EXPECT_EQ(upgraded.engines.at(WebEngine::nginx).candidate_version, "1.26.0");
  EXPECT_FALSE(upgraded.engines.at(WebEngine::nginx).update_available);
  // A deep run keeps its own candidate but takes the test it did not make.
  auto again = parsed("E|nginx|installed|1\nE|nginx|inst|1.24.0\nE|nginx|cand|(none)\nG|done|1\n");
  // As a deep run has looked up the candidate itself, "(none)" is an answer and not a gap to fill.
  // The flag stays false for the same reason, although the installed version matches the earlier
  // one.
  keep_earlier_results(again, deep, true);
  EXPECT_EQ(again.engines.at(WebEngine::nginx).candidate_version, "(none)");
  EXPECT_FALSE(again.engines.at(WebEngine::nginx).update_available);
  EXPECT_EQ(again.engines.at(WebEngine::nginx).test_exit, 0);
  // A fresh test result wins.
  auto tested = parsed("E|nginx|installed|1\nE|nginx|test|1\nG|done|1\n");
  keep_earlier_results(tested, deep, true);
  EXPECT_EQ(tested.engines.at(WebEngine::nginx).test_exit, 1);
  // Exit and output belong together: the new exit of 1 must not appear beside the "ok" of the
  // earlier test.
  EXPECT_EQ(tested.engines.at(WebEngine::nginx).test_output, "");
}

TEST(WebEngineService, DetectedUnitElseTheUsualOne) {
  // Has no engines at first, so the loop below sees just the usual unit names. Apache's depends on
  // the family: "httpd" for dnf and yum, "apache2" for the other families listed.
  WebDetection d;
  struct Case {
    PackageFamily family;
    WebEngine engine;
    std::string unit;
  };
  for (const auto& c : std::vector<Case>{{PackageFamily::dnf, WebEngine::apache, "httpd"},
                                         {PackageFamily::yum, WebEngine::apache, "httpd"},
                                         {PackageFamily::apt_get, WebEngine::apache, "apache2"},
                                         {PackageFamily::apk, WebEngine::apache, "apache2"},
                                         {PackageFamily::none, WebEngine::apache, "apache2"},
                                         {PackageFamily::dnf, WebEngine::nginx, "nginx"},
                                         {PackageFamily::none, WebEngine::caddy, "caddy"},
                                         {PackageFamily::apt_get, WebEngine::ols, "lshttpd"}}) {
    d.family = c.family;
    const auto service = engine_service(d, c.engine);
    EXPECT_EQ(service.service, c.unit);
    EXPECT_EQ(service.family, c.family);
    EXPECT_EQ(service.engine, c.engine);
  }
  d = parsed("E|apache|installed|1\nE|apache|svc|httpd\nE|nginx|installed|1\nG|done|1\n");
  // Set after parsing, because the assignment above replaces the whole detection. For apt_get the
  // usual Apache unit would be "apache2", so "httpd" below can only come from the svc line. nginx
  // has no svc line and falls back to its usual name.
  d.family = PackageFamily::apt_get;
  EXPECT_EQ(engine_service(d, WebEngine::apache).service, "httpd");
  EXPECT_EQ(engine_service(d, WebEngine::nginx).service, "nginx");
  // An engine that was not detected yields a default status, so callers need not look it up first.
  EXPECT_EQ(engine_status_or_default(d.engines, WebEngine::ols).active, "inactive");
  EXPECT_TRUE(engine_status_or_default(d.engines, WebEngine::apache).installed);
}

TEST(WebScripts, HeadAndDetectionScriptParse) {
  const std::string head(web_script_prelude());
  EXPECT_TRUE(head.starts_with("export LC_ALL=C; PATH=\"$PATH:/usr/local/sbin:/usr/sbin:/sbin\"\nqn_svc() {\n"));
  EXPECT_TRUE(head.ends_with("-o cat 2>/dev/null; fi; }\n"));
  // The start, the end and the number of lines pin the shared head of the scripts. Adding or
  // removing a line in it means changing this count and the script fixture too.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 49);
  // The whole text, as the host test sends it when it captures the fixtures.
  const std::string quick = test::read_fixture("webservers/detect_quick.sh");
  EXPECT_EQ(detection_script(false), quick);
  // The 7 is the length of "DEEP=0" with its line break. The deep script must differ from the
  // quick one in that line alone.
  EXPECT_EQ(detection_script(true), head + "DEEP=1\n" + quick.substr(head.size() + 7));
  for (bool deep : {false, true}) {
    const std::string script = detection_script(deep);
    EXPECT_TRUE(script.starts_with(head + (deep ? "DEEP=1\n" : "DEEP=0\n"))) << deep;
    test::TempDir dir;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the shell reads it.
    std::ofstream(dir.path() + "/s.sh") << script;
    // With -n the shell parses the script without running it. A machine without dash fails here as
    // well, since the command then returns a non-zero status.
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0);
  }
}

}  // namespace
}  // namespace quarn::webservers
