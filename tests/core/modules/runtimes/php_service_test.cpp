// One PHP line's detail, module switch and FPM service: the readers on output captured from
// Debian's php8.2 (tests/fixtures/runtimes, tests/fixtures/capture_php.sh) and on the odd lines
// the tools can print, and the checks and answers of the module and FPM commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "core/modules/runtimes/php_detail.hpp"
#include "core/modules/runtimes/php_service.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

// A file that cannot be opened gives an empty string and no error, so a wrong name shows up only
// in the caller's expectations.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR) + "/runtimes/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pointer leads into d.modules, so it is valid only while d lives unchanged. It is null for an
// unknown name.
const PhpModuleInfo* module(const PhpDetail& d, std::string_view name) {
  for (const auto& m : d.modules)
    if (m.name == name) return &m;
  return nullptr;
}

TEST(PhpDetail, ReadsDebiansPhp82) {
  const PhpDetail d = php_detail_parse("8.2", fixture("php_detail.txt"));
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.sapis, (std::vector<std::string>{"cli", "fpm"}));
  ASSERT_TRUE(module(d, "pdo"));
  EXPECT_EQ(module(d, "pdo")->package, "php8.2-common");
  EXPECT_TRUE(module(d, "pdo")->cli);
  EXPECT_TRUE(module(d, "opcache")->fpm);
  // Zend OPcache stays in the built-in list: its lower-case form is not "opcache".
  EXPECT_NE(std::find(d.builtin.begin(), d.builtin.end(), "Core"), d.builtin.end());
  // PDO lower-cases to pdo, which is a listed module, so the built-in list drops it.
  EXPECT_EQ(std::find(d.builtin.begin(), d.builtin.end(), "PDO"), d.builtin.end());
  EXPECT_NE(std::find(d.installed.begin(), d.installed.end(), "php8.2-cli"), d.installed.end());
  EXPECT_TRUE(std::is_sorted(d.installed.begin(), d.installed.end()));
  // An empty list would let the prefix loop below pass without checking anything.
  ASSERT_FALSE(d.packages.empty());
  for (const auto& [name, description] : d.packages) EXPECT_EQ(name.rfind("php8.2-", 0), 0u) << name;
}

TEST(PhpDetail, OddLines) {
  const PhpDetail d = php_detail_parse(
      "8.3",
      "SAPI|cli\nMOD|json|no|no\nMOD|curl|yes|no\nMOD|pdo|yes|yes\nMOD|short\n"
      "SO|php8.3-common, php8.3-x: /usr/lib/php/20230831/pdo.so\nSO|no colon here\n"
      "SO|php8.3-curl: /usr/lib/php/20230831/curl.so\r\nBUILTIN|Json\nBUILTIN|Zend OPcache\n"
      "INST|php8.3-cli\nINST|php8.3-cli\nINST|php8.3-a\n"
      "PKG|php8.3-redis - PHP | Redis - client\nPKG|php8.3-bare\nEND|ok\n");
  // Four MOD lines give three modules: "MOD|short" lacks its two flags and is skipped. The rest
  // keep the order of their lines: json, curl, pdo.
  ASSERT_EQ(d.modules.size(), 3u);
  // The package is matched through the file name of the .so, here curl.so, and the carriage return
  // after it does no harm. Two owners stay together as one text, and json, which has no SO line,
  // gets an empty package.
  EXPECT_EQ(d.modules[1].package, "php8.3-curl");
  EXPECT_EQ(d.modules[2].package, "php8.3-common, php8.3-x");
  EXPECT_EQ(d.modules[0].package, "");
  EXPECT_EQ(d.builtin, (std::vector<std::string>{"Zend OPcache"}));
  EXPECT_EQ(d.installed, (std::vector<std::string>{"php8.3-a", "php8.3-cli"}));
  ASSERT_EQ(d.packages.size(), 2u);
  // Only the first " - " separates name from description; later dashes and bars belong to the
  // description.
  EXPECT_EQ(d.packages[0], (std::pair<std::string, std::string>{"php8.3-redis", "PHP | Redis - client"}));
  EXPECT_EQ(d.packages[1], (std::pair<std::string, std::string>{"php8.3-bare", ""}));
  EXPECT_FALSE(php_detail_parse("8.3", "SAPI|cli\n").complete);
}

TEST(PhpService, FpmStatusOfDebiansPhp82) {
  const PhpFpmStatus s = parse_php_fpm_status(fixture("php_fpm_status.txt"));
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.props.at("LoadState"), "loaded");
  ASSERT_EQ(s.pools.size(), 2u);
  EXPECT_EQ(s.pools[0][0], "extra");
  // The fields are name, listen, user and pm. A missing setting leaves its field empty, so the
  // others keep their positions.
  EXPECT_EQ(s.pools[0][1], "");  // no listen line
  EXPECT_EQ(s.pools[1], (std::vector<std::string>{"www", "/run/php/php8.2-fpm.sock", "www-data", "dynamic"}));
  // "PROP|bad" has no equals sign and is dropped, while an empty LOG line counts as a log entry.
  const PhpFpmStatus odd = parse_php_fpm_status("PROP|MainPID=1\nPROP|bad\nLOG|\nEND|ok");
  EXPECT_EQ(odd.props.size(), 1u);
  EXPECT_EQ(odd.log, (std::vector<std::string>{""}));
  EXPECT_TRUE(odd.complete);
  // A pool line of the old raw form, or with a field too many, is not read: the status is not whole.
  for (const char* cut : {"POOL|a|b|c|d\nEND|ok", "POOL|YQ==|Yg==|Yw==\nEND|ok", "LOG|a b\nEND|ok", "END|ok|x\n", "END|no\n"}) {
    // The first three inputs do end in END|ok, so a single unreadable line is enough to make the
    // status incomplete. The last two fail on the end line itself.
    const PhpFpmStatus s = parse_php_fpm_status(cut);
    EXPECT_FALSE(s.complete) << cut;
    EXPECT_TRUE(s.pools.empty()) << cut;
  }
}

// The status script run by this machine's /bin/sh over a pool folder of its own: a pool file whose
// name forges pool and end lines is listed whole as one pool, beside the real one.
TEST(PhpService, PoolNamesAreNeverLines) {
  test::TempDir dir;
  const std::string root = dir.path();
  const std::string pools = root + "/etc/php/8.2/fpm/pool.d";
  ASSERT_EQ(std::system(("mkdir -p " + text::shell_single_quote(pools)).c_str()), 0);
  // File names may hold newlines and bars. Printed raw, this one would add a pool line and an
  // early end line.
  const std::string forged = "x\nPOOL|forged|tcp:0.0.0.0:9999|root|static\nEND|ok\ny";
  std::ofstream(pools + "/www.conf") << "[www]\nuser = www-data\nlisten = /run/php/php8.2-fpm.sock\npm = dynamic\n";
  std::ofstream(pools + "/" + forged + ".conf") << "[x]\nuser = www-data\nlisten = 127.0.0.1:9001|$(id)\npm = ondemand\n";
  std::string script = php_fpm_status_script("8.2");
  // "for f in " is 9 characters long, so the quoted root lands directly before /etc/php/. Without
  // the assertion a failed search would wrap around, npos + 9 being 8, and the root would be
  // inserted at the wrong place.
  const auto at = script.find("for f in /etc/php/");
  ASSERT_NE(at, std::string::npos);
  script.replace(at + 9, 0, text::shell_single_quote(root));
  std::string output;
  FILE* pipe = ::popen(("sh -c " + text::shell_single_quote(script)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  const PhpFpmStatus s = parse_php_fpm_status(output);
  EXPECT_TRUE(s.complete) << output;
  ASSERT_EQ(s.pools.size(), 2u) << output;
  // The set makes the listing order irrelevant; the size check above still catches a pool listed
  // twice.
  std::set<std::vector<std::string>> listed(s.pools.begin(), s.pools.end());
  // The second pool is named after its file, not its [x] section, and $(id) comes back as plain
  // text, neither run nor cut at the bar.
  EXPECT_EQ(listed, (std::set<std::vector<std::string>>{
                        {"www", "/run/php/php8.2-fpm.sock", "www-data", "dynamic"},
                        {forged, "127.0.0.1:9001|$(id)", "www-data", "ondemand"}}));
}

TEST(PhpService, ModuleAndActionChecksAndAnswers) {
  EXPECT_EQ(php_module_script("8", "curl", true).error(), "Invalid PHP version.");
  // A leading dash is refused because phpenmod could take such a name for an option.
  for (const char* bad : {"Curl", "my mod", "", "-x"})
    EXPECT_EQ(php_module_script("8.2", bad, true).error(), "Invalid module.") << bad;
  const std::string on = *php_module_script("8.2", "curl", true);
  EXPECT_NE(on.find("X='8.2'; M='curl'\nphpenmod -v \"$X\" \"$M\"\n"), std::string::npos) << on;
  EXPECT_NE(php_module_script("8.2", "curl", false)->find("phpdismod -v"), std::string::npos);
  EXPECT_EQ(php_module_answer("curl", true, 0, "Reloaded php8.2-fpm\nSTATE|enabled\n"), "curl enabled, FPM reloaded");
  EXPECT_EQ(php_module_answer("curl", false, 0, "STATE|disabled\n"), "curl disabled");
  // Success needs both exit status 0 and a STATE line that matches the request; if either is off,
  // the answer is empty.
  EXPECT_EQ(php_module_answer("curl", true, 0, "STATE|disabled\n"), "");
  EXPECT_EQ(php_module_answer("curl", true, 1, "STATE|enabled\n"), "");

  EXPECT_EQ(php_fpm_action_command("8.2", "Start").error(), "Unknown action.");
  EXPECT_EQ(php_fpm_action_command("8.x", "start").error(), "Invalid PHP version.");
  // The exit status is saved in rc at once, because the printf after it would overwrite $?. The
  // STATE line is thus printed after a failure too, and the caller still gets systemctl's own
  // status.
  EXPECT_EQ(*php_fpm_action_command("8.2", "reload"),
            "systemctl 'reload' 'php8.2-fpm' 2>&1; rc=$?; printf '%s\\n' \"STATE|$(systemctl is-active 'php8.2-fpm' "
            "2>/dev/null)|$(systemctl is-enabled 'php8.2-fpm' 2>/dev/null)\"; exit $rc");
  // The error is the last line that is neither blank nor the STATE line, with its spaces kept.
  EXPECT_EQ(php_fpm_action_error("Job failed.\n  See journal  \n\nSTATE|failed|enabled\n"), "  See journal  ");
  EXPECT_EQ(php_fpm_action_error("STATE|failed|enabled\n"), "");
}

}  // namespace
}  // namespace quarn::runtimes
