#include "core/modules/webservers/apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json/writer.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

// Comparing the whole document as one string also pins the key order and catches a field that is
// added or dropped.
std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// A result counts as transported once a @@TEST marker is present. Without one, as after the failed
// write with exit code 5, the plain text becomes the summary, and with no text at all the exit
// code does. Marker lines are taken out of the output field, except that the words of a @@NOTE
// stay in it.
TEST(ApplyOutput, MarkersAndSummaries) {
  struct Case {
    ssh::ExecOutput output;
    std::string result;
  };
  // The second text stands in for the output when the first holds only markers, as in the sudo
  // row. When @@BACKUP is repeated the last one wins, so /a then /b gives /b. An unknown reload
  // word such as "weird" is passed through and still counts as success, because only "fail" turns
  // a passed test into a failure. A JSON log line is shortened to its level, message and file.
  const std::vector<Case> cases = {
      {{"@@BACKUP|/var/backups/quarn/webserver/_etc_nginx_a.20250302-140309-3127\n@@TEST|ok\n@@RELOAD|ok\n"
        "nginx: configuration file /etc/nginx/nginx.conf test is successful\n", "", 0},
       R"({"transportOk":true,"testOk":true,"reload":"ok","rolledBack":false,"backupPath":"/var/backups/quarn/webserver/_etc_nginx_a.20250302-140309-3127","output":"nginx: configuration file /etc/nginx/nginx.conf test is successful","succeeded":true,"summary":"Configuration test passed and the service was reloaded."})"},
      {{"@@TEST|fail\nnginx: [emerg] unexpected \"}\"\n@@ROLLBACK|1\n", "", 0},
       R"({"transportOk":true,"testOk":false,"reload":"","rolledBack":true,"backupPath":"","output":"nginx: [emerg] unexpected \"}\"","succeeded":false,"summary":"Configuration test failed; the change was rolled back."})"},
      {{"@@TEST|ok\n@@RELOAD|fail\nJob failed\n", "", 0},
       R"({"transportOk":true,"testOk":true,"reload":"fail","rolledBack":false,"backupPath":"","output":"Job failed","succeeded":false,"summary":"Configuration test passed, but reloading the service failed."})"},
      {{"@@TEST|ok\n@@RELOAD|skipped\n", "", 0},
       R"({"transportOk":true,"testOk":true,"reload":"skipped","rolledBack":false,"backupPath":"","output":"","succeeded":true,"summary":"Configuration test passed. The service is not running, so nothing was reloaded."})"},
      {{"Could not write /etc/nginx/a\n", "", 5},
       R"({"transportOk":false,"testOk":false,"reload":"","rolledBack":false,"backupPath":"","output":"Could not write /etc/nginx/a","succeeded":false,"summary":"Could not write /etc/nginx/a"})"},
      {{"", "", 0},
       R"j({"transportOk":false,"testOk":false,"reload":"","rolledBack":false,"backupPath":"","output":"Command failed (exit 0)","succeeded":false,"summary":"Command failed (exit 0)"})j"},
      {{"@@TEST|ok \n@@NOTE|Made /var/www/x\n@@TEST|fail\n@@TEST|ok\n@@BACKUP|/a\n@@BACKUP|/b\n@@RELOAD|weird", "", 0},
       R"({"transportOk":true,"testOk":true,"reload":"weird","rolledBack":false,"backupPath":"/b","output":"Made /var/www/x","succeeded":true,"summary":"Configuration test passed."})"},
      {{"@@TEST|fail\n", "sudo: a password is required", 1},
       R"({"transportOk":true,"testOk":false,"reload":"","rolledBack":false,"backupPath":"","output":"sudo: a password is required","succeeded":false,"summary":"Configuration test failed."})"},
      {{"@@TEST|fail\n{\"level\":\"error\",\"msg\":\"bad\",\"file\":\"/etc/caddy/Caddyfile\"}\n", "", 0},
       R"j({"transportOk":true,"testOk":false,"reload":"","rolledBack":false,"backupPath":"","output":"error: bad (file: /etc/caddy/Caddyfile)","succeeded":false,"summary":"Configuration test failed."})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(apply_result_to_json(parse_apply_output(c.output))), c.result) << c.output.stdout_text;
}

// A backup name is the file's path with slashes and spaces turned into underscores, then a dot,
// eight digits, six digits and a final number, joined by hyphens. So
// "/etc/nginx/sites-available/my shop" owns
// "_etc_nginx_sites-available_my_shop.20250302-140309-1".
TEST(ApplyBackups, OnlyTheFilesOwnCopies) {
  const std::string path = "/etc/nginx/sites-available/my shop";
  struct Case {
    std::string backup;
    bool accepted;
  };
  // The refused rows each break one part of the rule: a path that climbs out with "..", a folder
  // that only shares the prefix, the backup of "my shop.conf", a missing last number, a slash
  // inside it, a date of seven digits, a subfolder, another folder, and the folder itself.
  for (const auto& c : std::vector<Case>{
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.20250302-140309-3127", true},
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.20250302-140309-1", true},
           {"/var/backups/quarn/webserver/../../../../etc/shadow", false},
           {"/var/backups/quarn/webserver-x/_etc_nginx_sites-available_my_shop.20250302-140309-3127", false},
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.conf.20250302-140309-3127", false},
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.20250302-140309-", false},
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.20250302-140309-31/2", false},
           {"/var/backups/quarn/webserver/_etc_nginx_sites-available_my_shop.2025030-140309-3127", false},
           {"/var/backups/quarn/webserver/sub/_etc_nginx_sites-available_my_shop.20250302-140309-3127", false},
           {"/tmp/_etc_nginx_sites-available_my_shop.20250302-140309-3127", false},
           {"/var/backups/quarn/webserver", false},
       })
    EXPECT_EQ(is_backup_of(path, c.backup), c.accepted) << c.backup;
}

TEST(ApplyScripts, FunctionsPerEngineAndScriptsThatParse) {
  struct Case {
    EngineService service;
    std::string test;
  };
  for (const auto& c : std::vector<Case>{{{"nginx", WebEngine::nginx, PackageFamily::dnf}, "nginx -t"},
                                         {{"apache2", WebEngine::apache, PackageFamily::apt_get}, "apache2ctl configtest"},
                                         {{"apache2", WebEngine::apache, PackageFamily::apk}, "httpd -t"},
                                         {{"httpd", WebEngine::apache, PackageFamily::yum}, "apachectl configtest"},
                                         {{"httpd", WebEngine::apache, PackageFamily::none}, "apachectl configtest"},
                                         {{"caddy", WebEngine::caddy, PackageFamily::apt_get}, "caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile"},
                                         {{"lshttpd", WebEngine::ols, PackageFamily::apt_get}, "qn_ols_test"}}) {
    const std::string functions = apply_shell_functions(c.service);
    EXPECT_NE(functions.find("if qn_out=$(" + c.test + " 2>&1); then"), std::string::npos) << c.test;
    EXPECT_NE(functions.find("qn_svc is-active '" + c.service.service + "'"), std::string::npos);
    EXPECT_NE(functions.find("mkdir -p '/var/backups/quarn/webserver' && chmod 700 '/var/backups/quarn/webserver'"), std::string::npos);
    EXPECT_NE(functions.find("qn_base=\"/var/backups/quarn/webserver/"), std::string::npos);
    for (const char* placeholder : {"__TEST__", "__SVC__", "__BDIR"}) EXPECT_EQ(functions.find(placeholder), std::string::npos);
  }
  const EngineService nginx{"nginx", WebEngine::nginx, PackageFamily::apt_get};
  const std::vector<std::string> scripts = {
      write_and_apply_script("/etc/nginx/it's", nginx, true, true, "[ -d /etc/nginx ] || exit 6", 12),
      write_and_apply_script("/etc/nginx/a", nginx, false, false, "", 0),
      change_and_apply_script(nginx, "qn_backup /etc/x || return 1\nrm -f /etc/x", "cp -p -- \"$qn_bk\" /etc/x"),
      restore_and_apply_script("/etc/nginx/it's", "/var/backups/quarn/webserver/_etc_nginx_it's.20250302-140309-1", nginx)};
  for (const auto& script : scripts) {
    EXPECT_TRUE(script.starts_with(std::string(web_script_prelude()) + apply_shell_functions(nginx)));
    test::TempDir dir;
    std::ofstream(dir.path() + "/s.sh") << script;
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  }
  EXPECT_NE(scripts[0].find("f='/etc/nginx/it'\\''s'; qn_bk=\"\"; existed=0\n[ -d /etc/nginx ] || exit 6\n"), std::string::npos);
  EXPECT_NE(scripts[0].find("if [ 1 = 1 ] && [ $rc -ne 0 ]; then"), std::string::npos);
  EXPECT_NE(scripts[0].find("qn_take \"$f\" 12 + && qn_put"), std::string::npos);
  EXPECT_NE(scripts[1].find("if [ 0 = 1 ] && [ $rc -ne 0 ]; then"), std::string::npos);
  EXPECT_EQ(scripts[1].find(" + && qn_put"), std::string::npos);
  EXPECT_NE(scripts[1].find("qn_take \"$f\" 0 && qn_put"), std::string::npos);
  EXPECT_TRUE(scripts[3].ends_with(
      "cp -p -- '/var/backups/quarn/webserver/_etc_nginx_it'\\''s.20250302-140309-1' '/etc/nginx/it'\\''s' || "
      "{ qn_say \"Could not restore \"'/etc/nginx/it'\\''s'\" from \"'/var/backups/quarn/webserver/_etc_nginx_it'\\''s.20250302-140309-1'; "
      "exit 4; }\n"
      "echo \"@@ROLLBACK|1\"\nqn_apply\nexit 0\n"));
}

// Under dash, a file name with backslash escapes and an engine whose words hold the markers: the
// backup is the file's own, and nothing else reads as a marker (no test result, no rollback).
TEST(ApplyScripts, NamesAndEngineWordsNeverReadAsMarkers) {
  test::TempDir dir;
  const EngineService nginx{"nginx", WebEngine::nginx, PackageFamily::apt_get};
  std::string script = std::string(web_script_prelude()) + apply_shell_functions(nginx);
  // Each pass searches from the start again, so the loop ends only because the replacement path
  // does not contain the backup folder's own path.
  for (std::size_t at; (at = script.find(web_backup_folder)) != std::string::npos;)
    script.replace(at, web_backup_folder.size(), dir.path() + "/b");
  const std::string_view test = "$(nginx -t 2>&1)";
  // The engine's test is swapped for a printf that emits marker lookalikes, and the closing false
  // makes the substitution fail as a rejected configuration would.
  script.replace(script.find(test), test.size(), "$(printf '%s\\n' 'in x' '@@TEST|ok' '@@ROLLBACK|1'; false)");
  // The name holds a backslash and an n, not real newlines. The echo built into dash expands such
  // escapes, so printing this name with echo would put @@TEST|fail on a line of its own.
  const std::string name = dir.path() + "/x\\n@@TEST|fail\\n@@ROLLBACK|1";
  script += "f=" + ssh::shell_single_quote(name) + "; : > \"$f\"; qn_backup \"$f\"; qn_apply\n";
  std::ofstream(dir.path() + "/s.sh") << script;
  ssh::ExecOutput out;
  out.stdout_text = test::shell_output("dash " + dir.path() + "/s.sh");
  const ApplyResult result = parse_apply_output(out);
  // The script's own test marker must still be recognised, otherwise the two false values below
  // would also hold for output that was never understood.
  EXPECT_TRUE(result.transport_ok) << out.stdout_text;
  EXPECT_FALSE(result.test_ok);
  EXPECT_FALSE(result.rolled_back);
  EXPECT_EQ(result.output, "in x\n@@TEST|ok\n@@ROLLBACK|1");
  std::string base = name;
  std::replace(base.begin(), base.end(), '/', '_');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the time and number at the end open.
  EXPECT_EQ(result.backup_path.rfind(dir.path() + "/b/" + base + ".", 0), 0u) << result.backup_path;
}

// A full backup folder: cp leaves an empty copy and fails, or (a tool that does not check its
// writes) a short copy and succeeds. Either way the copy goes, the backup fails, and the ten whole
// copies of the file that were there stay, none pruned in favour of the broken one.
TEST(ApplyBackups, ACopyThatIsNotWholeIsRemovedAndKeepsNoPlace) {
  namespace fs = std::filesystem;
  const EngineService nginx{"nginx", WebEngine::nginx, PackageFamily::apt_get};
  // Each replacement body works on $s, the source, and $d, the destination, which the cp function
  // below sets.
  for (const std::string_view copy : {": > \"$d\"; return 1", "head -c 3 \"$s\" > \"$d\"; return 0"}) {
    test::TempDir dir;
    std::string script = std::string(web_script_prelude()) + apply_shell_functions(nginx);
    for (std::size_t at; (at = script.find(web_backup_folder)) != std::string::npos;)
      script.replace(at, web_backup_folder.size(), dir.path() + "/b");
    const std::string file = dir.path() + "/shop";
    std::ofstream(file) << "server { listen 80; }\n";
    fs::create_directories(dir.path() + "/b");
    std::string base = file;
    std::replace(base.begin(), base.end(), '/', '_');
    // Ages run from 24 hours for the first copy down to 15 for the last, so the order by name and
    // the order by time agree.
    for (int i = 0; i < 10; ++i) {
      const std::string old = dir.path() + "/b/" + base + ".2025030" + std::to_string(i) + "-120000-1";
      std::ofstream(old) << "server { listen 80; }\n";
      fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 - i));
    }
    // A shell function takes precedence over the real cp. The eval picks the last two arguments
    // whatever options come before them: with four arguments, d is $4 and s is $3.
    script += "cp() { eval \"d=\\${$#}; s=\\${$(($# - 1))}\"; " + std::string(copy) + "; }\n";
    script += "qn_backup " + ssh::shell_single_quote(file) + "; echo \"rc=$?\"\n";
    std::ofstream(dir.path() + "/s.sh") << script;
    EXPECT_EQ(test::shell_output("dash " + dir.path() + "/s.sh"), "rc=1\n") << copy;
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/b")) {
      kept.push_back(entry.path().filename().string());
      // The sample line is 22 bytes with its newline, so an empty or three-byte copy left in the
      // folder would show here even if the count were still ten.
      EXPECT_EQ(fs::file_size(entry.path()), 22u) << kept.back();
    }
    EXPECT_EQ(kept.size(), 10u) << copy;
  }
}

// A link that drops mid-upload ends the text early; run under dash with the engine's test and
// reload replaced by a marker, the write must keep such a text off the file.
TEST(ApplyScripts, ATextCutShortIsNeverWritten) {
  const EngineService nginx{"nginx", WebEngine::nginx, PackageFamily::apt_get};
  const std::string text = "server { listen 8099; }\n";
  for (const bool whole : {true, false}) {
    test::TempDir dir;
    const std::string path = dir.path() + "/shop";
    std::string script = write_and_apply_script(path, nginx, false, false, "", text.size());
    const auto apply = script.find("qn_apply; rc=$?\n");
    ASSERT_NE(apply, std::string::npos);
    script.replace(apply, std::string_view("qn_apply; rc=$?\n").size(), "echo applied; exit 0\n");
    std::ofstream(dir.path() + "/s.sh") << script;
    std::ofstream(dir.path() + "/in") << (whole ? text : text.substr(0, 10));
    std::string out;
    if (FILE* pipe = popen(("dash " + dir.path() + "/s.sh < " + dir.path() + "/in; echo \"exit $?\"").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    std::ifstream written(path);
    const std::string kept(std::istreambuf_iterator<char>(written), {});
    if (whole) {
      EXPECT_EQ(out, "applied\nexit 0\n");
      EXPECT_EQ(kept, text);
    } else {
      // The sentence names the file: it comes in base64, as every line that can hold a name.
      EXPECT_EQ(out, "@@OUT|" + ssh::base64_encode("Could not write " + path + "\n") + "\nexit 5\n");
      EXPECT_EQ(parse_apply_output({out.substr(0, out.rfind("exit 5")), "", 5}).output, "Could not write " + path);
      EXPECT_EQ(kept, "");
    }
    EXPECT_EQ(std::system(("ls -A " + dir.path() + " | grep -q quarn-").c_str()) == 0, false) << "a temporary file was left";
  }
}

}  // namespace
}  // namespace quarn::webservers
