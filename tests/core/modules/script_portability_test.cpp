// The modules' server scripts are read by dash and by BusyBox's sh, and hold no option that only
// GNU tools take (tests/fixtures/scripts/gnu_only_options.txt), except where the script's own
// GNU-only branch or a GNU-only read is named below with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/modules/backups/crontab_line.hpp"
#include "core/modules/backups/scripts.hpp"
#include "core/modules/certificates/certificates.hpp"
#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/header.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/system_listing.hpp"
#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/service.hpp"
#include "core/modules/dbclient/probe.hpp"
#include "core/modules/dbclient/redis/runner.hpp"
#include "core/modules/deploy/scripts.hpp"
#include "core/modules/docker/compose.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/images.hpp"
#include "core/modules/docker/networks.hpp"
#include "core/modules/files/capabilities.hpp"
#include "core/modules/files/file_ops.hpp"
#include "core/modules/files/listing.hpp"
#include "core/modules/files/text_file.hpp"
#include "core/modules/files/transfer_items.hpp"
#include "core/modules/changes/change_marker.hpp"
#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/raw_rules.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/fleet/fleet_reading.hpp"
#include "core/modules/logs/log_entry.hpp"
#include "core/modules/logs/rotation.hpp"
#include "core/modules/logs/rules.hpp"
#include "core/modules/overview/overview.hpp"
#include "core/modules/processes/ports.hpp"
#include "core/modules/processes/process_detail.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/modules/processes/services.hpp"
#include "core/modules/quick/cleanup.hpp"
#include "core/modules/quick/power.hpp"
#include "core/modules/quick/report.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/modules/quick/state.hpp"
#include "core/modules/quick/swap.hpp"
#include "core/modules/quick/time_host.hpp"
#include "core/modules/quick/updates.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/install.hpp"
#include "core/modules/runtimes/php_detail.hpp"
#include "core/modules/runtimes/php_tasks.hpp"
#include "core/modules/runtimes/php_overview.hpp"
#include "core/modules/runtimes/php_settings.hpp"
#include "core/modules/runtimes/scan.hpp"
#include "core/modules/users/change.hpp"
#include "core/modules/users/create_user.hpp"
#include "core/modules/users/failed_logins.hpp"
#include "core/modules/users/identity.hpp"
#include "core/modules/users/key_lines.hpp"
#include "core/modules/users/keys_listing.hpp"
#include "core/modules/users/overview.hpp"
#include "core/modules/users/sessions.hpp"
#include "core/modules/users/sudo_rules.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/create_site.hpp"
#include "core/modules/webservers/ols_config.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "core/modules/webservers/site_listing.hpp"
#include "core/ssh/stream_exec.hpp"
#include "core/ssh/tree_stop.hpp"
#include "core/text/record.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

struct Script {
  // Shown in the failure messages and used as half of the key in the list of raw record fields, so
  // a renamed script needs its entries there renamed too.
  std::string name;
  std::string text;
  // GNU-only forms (by their name in the list) that this script may hold, and why.
  std::map<std::string, std::string> allowed = {};
};

// Builds one sample of each listed script. The three tests over all scripts take their input from
// here, so a script that is not listed is seen by none of them. The values are samples: the texts
// are parsed and searched here, not run.
std::vector<Script> module_scripts() {
  backups::Plan plan;
  plan.id = "0a1b2c3d";
  plan.name = "Site files";
  plan.target = "/srv/site";
  plan.keep = 3;
  deploy::App app;
  app.id = "0a1b2c3d";
  app.name = "Shop";
  app.repo = "git@example.com:shop.git";
  app.branch = "main";
  app.path = "/var/www/shop";
  app.user = "www-data";
  // Two commands with a line break between them, so the checks see the generated scripts with
  // commands of more than one line.
  app.commands = "npm ci\nnpm run build";
  // The two services differ in engine and in package family, apk here and apt-get below, so
  // scripts for both kinds of system are among the samples.
  const webservers::EngineService nginx{"nginx", webservers::WebEngine::nginx,
                                        webservers::PackageFamily::apk};
  const webservers::EngineService ols{"lsws", webservers::WebEngine::ols,
                                      webservers::PackageFamily::apt_get};
  webservers::NewSite site;
  site.domains = {"shop.example.com"};
  site.root = "/var/www/shop";
  // A default target beside one that names a user, so the crontab scripts are sampled with both.
  const cron::Target mine{};
  const cron::Target other{cron::Target::user, "www-data"};
  // Every step is on, because a step left out would leave its commands out of the text that is
  // checked.
  quick::CleanupSelection every_step{.cache = true, .orphans = true, .journal = true,
                                     .journal_limit = "size:100", .rotated = true, .tmp = true,
                                     .user_caches = true};
  // One selection is combined with two scans, apt with an orphaned package and apk, since the
  // cleanup script is built from the scan as well as from the selection.
  quick::CleanupScan apt_scan;
  apt_scan.cache_manager = "apt";
  apt_scan.orphans = {{"old-kernel", 1, true}};
  quick::CleanupScan apk_scan;
  apk_scan.cache_manager = "apk";
  // One reason for two forms: the process listing needs both ps -p and the time columns, for the
  // same cause.
  const std::string ps_only =
      "reads procps's ps: the process columns (etimes, lstart) and a process by number (-p), which "
      "BusyBox's ps does not give";

  // Most entries give a name and a text; a third part names the GNU-only forms the script may
  // hold. Some arguments are awkward on purpose, such as "/a b" and "-b", so that quoting is part
  // of what the shells read. Builders that may refuse their input are dereferenced on the spot, so
  // their sample values must be valid ones.
  std::vector<Script> s = {
      {"backups: job", backups::build_backup_script(plan)},
      {"backups: install", backups::build_install_script(plan)},
      {"backups: removal", backups::build_removal_script("0a1b2c3d", true)},
      {"backups: listing", std::string(backups::backup_listing_script())},
      {"backups: download copy", backups::build_download_copy_script("/a b", "/tmp/x", "me")},
      {"backups: crontab line", backups::crontab_replace_line_command("# quarn", "0 4 * * * /x")},
      {"certificates: list", std::string(certificates::cert_list_script())},
      {"cron: probe", std::string(cron::cron_probe_script())},
      {"cron: log", std::string(cron::cron_log_script())},
      {"cron: follow a file", cron::cron_log_follow_command("/var/log/syslog")},
      {"cron: follow the journal", cron::cron_log_follow_command("journal")},
      {"cron: users", std::string(cron::cron_users_script())},
      {"cron: install", std::string(cron::cron_install_script())},
      {"cron: system listing", std::string(cron::system_cron_listing_script())},
      {"cron: read", cron::crontab_read_command(other)},
      {"cron: backup", cron::crontab_backup_script(mine, "me", 12)},
      {"cron: write", cron::crontab_write_command(other, "www-data", 12)},
      {"cron: write a system crontab",
       cron::crontab_write_command({cron::Target::file, "/etc/cron.d/x"}, std::nullopt, 12)},
      {"databases: detection", std::string(databases::db_detection_script())},
      {"databases: service on OpenRC",
       databases::engine_service_script(databases::EngineServiceAction::enable, "mariadb",
                                        "mariadb", "openrc")},
      {"databases: config save",
       databases::config_save_command("/etc/my.cnf", "/var/b/my.cnf", 10)},
      {"dbclient: probe", std::string(dbclient::db_client_probe_script)},
      {"dbclient: redis-cli in another database",
       dbclient::redis_cli_command(
           dbclient::db_connection_preset("s", dbclient::DbEngine::redis, "r"), 3)},
      {"deploy: save", deploy::build_deploy_save_script(app)},
      {"deploy: user script", deploy::build_deploy_user_script(app)},
      {"deploy: runner", deploy::build_deploy_runner(app)},
      {"deploy: delete", deploy::build_deploy_delete_script("0a1b2c3d")},
      {"deploy: listing", std::string(deploy::deploy_listing_script())},
      {"deploy: git install", std::string(deploy::deploy_git_install_command())},
      {"docker: engine probe", std::string(docker::engine_probe_script())},
      {"docker: version probe", std::string(docker::version_probe_script())},
      {"docker: images", std::string(docker::image_list_script())},
      {"docker: networks", std::string(docker::network_list_script())},
      {"files: capabilities", std::string(files::capabilities_script)},
      {"files: listing",
       files::listing_script("/srv"),
       {{"find -printf",
         "the branch that runs where find has -printf; the other branch reads with "
         "plain find and stat"}}},
      {"files: chmod", files::chmod_script({"/a", "-b"}, "0644", true)},
      {"files: chown", files::chown_script({"/a"}, "www-data", "adm", true)},
      {"files: compress", files::compress_script("/srv", {"a", "b"}, "a.tar.gz", false)},
      {"files: extract", files::extract_script("/srv", "a.tar.xz", files::ArchiveKind::txz)},
      {"files: write", files::file_write_script("/etc/hosts", "1700000000", 10)},
      {"docker: compose write", docker::compose_write_script("/srv/shop/compose.yaml", 10)},
      {"files: sudo install", files::sudo_install_script("/tmp/s", "/etc/x")},
      {"firewall: state", std::string(firewall::firewall_state_script())},
      {"firewall: preflight", std::string(firewall::connection_probe_script())},
      {"firewall: raw rules", std::string(firewall::raw_rules_script())},
      {"firewall: ufw install", std::string(firewall::ufw_install_script())},
      {"firewall: jail file", std::string(firewall::jail_file_script())},
      {"firewall: rollback arm", firewall::rollback_arm_script("0a1b2c3d", false, true)},
      {"firewall: rollback arm (firewalld)", firewall::rollback_arm_script("0a1b2c3d", true, true)},
      {"firewall: rollback poll", firewall::rollback_poll_script("0a1b2c3d")},
      {"firewall: rollback cancel", firewall::rollback_cancel_script("0a1b2c3d")},
      {"firewall: change claim",
       changes::claimed_script(changes::ChangeClaim{"t", "A restart", 60}, "true\n")},
      {"fleet: metrics", std::string(fleet::fleet_metrics_script())},
      {"logs: sources", std::string(logs::log_sources_script())},
      {"logs: rotation survey", std::string(logs::rotation_survey_script())},
      {"logs: rule check", std::string(logs::rule_check_script())},
      {"logs: rule save", logs::rule_save_script("/etc/logrotate.d/app", 1700000000, 10)},
      {"overview: info", std::string(overview::overview_info_script())},
      {"overview: metrics", std::string(overview::overview_metrics_script())},
      {"overview: services", std::string(overview::overview_services_script())},
      {"processes: listing",
       std::string(processes::process_listing_script()),
       {{"ps -p", ps_only}, {"ps column etimes, etime or lstart", ps_only}}},
      {"processes: detail", processes::process_detail_script(42)},
      {"processes: state", processes::process_state_command(42, "1234")},
      {"processes: state without a start time", processes::process_state_command(42, "")},
      {"processes: ports", std::string(processes::ports_listing_script())},
      {"processes: services", std::string(processes::service_listing_script())},
      {"quick: state", std::string(quick::kQuickStateScript)},
      {"quick: boot probe", std::string(quick::kBootProbeCommand)},
      {"quick: cleanup scan", quick::cleanup_scan_script(7)},
      {"quick: cleanup run (apt)", *quick::cleanup_script(every_step, apt_scan)},
      {"quick: cleanup run (apk)", *quick::cleanup_script(every_step, apk_scan)},
      {"quick: report", std::string(quick::kQuickReportScript)},
      {"quick: updates", std::string(quick::kQuickUpdatesScript)},
      {"quick: swap", quick::swap_set_script(1024)},
      {"quick: rename", quick::rename_script("web-01")},
      {"quick: sshd prelude", quick::sshd_flow_prelude()},
      {"quick: sshd rollback", quick::rollback_script()},
      {"quick: port check", std::string(quick::kPortCheckScript)},
      {"quick: port add", std::string(quick::kPortAddScript)},
      {"quick: port firewall open", std::string(quick::kPortFirewallOpenScript)},
      {"quick: port listen", std::string(quick::kPortListenScript)},
      {"quick: port remove old", std::string(quick::kPortRemoveOldScript)},
      {"quick: port firewall close", std::string(quick::kPortFirewallCloseScript)},
      {"quick: port restore", std::string(quick::kPortRestoreScript)},
      {"quick: login arm", std::string(quick::kLoginArmScript)},
      {"quick: login disarm", std::string(quick::kLoginDisarmScript)},
      {"quick: login restore", std::string(quick::kLoginRestoreScript)},
      {"quick: login write", std::string(quick::kLoginWriteScript)},
      {"quick: authorized keys count", std::string(quick::kAuthorizedKeysCountCommand)},
      {"quick: swap remove", quick::swap_remove_script()},
      {"quick: power off now", *quick::power_command(quick::PowerMode::poweroff, quick::PowerNow{})},
      {"quick: restart in minutes",
       *quick::power_command(quick::PowerMode::reboot, quick::PowerInMinutes{30})},
      {"quick: time zones", std::string(quick::kTimezonesCommand)},
      {"quick: index refresh", std::string(quick::kQuickRefreshCommand)},
      {"runtimes: scan", std::string(runtimes::kRuntimeScanScript)},
      {"stream: stop", ssh::stream_kill_script("abc123def456")},
      {"run: stop", ssh::run_stop_script("abc123def456")},
      {"runtimes: install prelude", std::string(runtimes::INSTALL_PRELUDE)},
      {"runtimes: trusted", std::string(runtimes::kTrustedFunction)},
      {"runtimes: php repository", runtimes::php_repo_script()},
      {"runtimes: php overview", std::string(runtimes::kPhpOverviewScript)},
      {"runtimes: php detail", std::string(runtimes::kPhpDetailScript)},
      {"runtimes: php.ini write",
       runtimes::php_ini_write_script("8.2", "cli", "/etc/php/8.2/cli/php.ini", 10)},
      {"users: overview", users::users_overview_script()},
      {"users: identity probe", std::string(users::kIdentityProbe)},
      {"users: run as", std::string(users::kRunAsFunction)},
      {"users: sessions",
       users::build_sessions_script(),
       {{"who -u", "the branch taken where who -u works; BusyBox's who is read in the other"},
        {"last -F or -n",
         "the branch taken where last takes options; BusyBox's last is read in the other"}}},
      {"users: failed logins", users::build_failed_logins_script()},
      {"users: sudoers listing", users::build_sudoers_listing_script()},
      {"users: create",
       users::build_create_user_script("deploy", "Deploy Bot", "/bin/sh", true, {"wheel"})},
      {"users: append keys", users::build_append_keys_script("deploy")},
      {"users: keys", users::build_keys_script("deploy")},
      {"users: delete", users::user_delete_script("deploy", true, true)},
      {"users: process count", users::process_count_script("deploy")},
      {"web servers: detection", std::string(webservers::web_detection_script())},
      {"web servers: save",
       webservers::write_and_apply_script("/etc/nginx/nginx.conf", nginx, true, false, "", 10)},
      {"web servers: append",
       webservers::write_and_apply_script("/etc/nginx/x.conf", nginx, true, true, "", 10)},
      {"web servers: new site", webservers::create_site_script(site, webservers::WebDetection{})},
      {"web servers: restore",
       webservers::restore_and_apply_script("/etc/nginx/nginx.conf",
                                            "/var/backups/quarn/webserver/x", nginx)},
      {"web servers: sites", webservers::site_listing_script(webservers::WebEngine::nginx)},
      {"web servers: OpenLiteSpeed main config", webservers::ols_main_config_script()},
      {"web servers: OpenLiteSpeed delete",
       webservers::ols_delete_script(ols, "shop", "00", "x\n")},
      {"web servers: OpenLiteSpeed create",
       webservers::ols_create_script(site, "shop", ols, "00", "x\n")},
  };
  return s;
}

struct GnuOnly {
  // Must be equal to the key in Script::allowed, letter for letter, or the exception has no
  // effect.
  std::string name;
  // Searched for anywhere in a script's text, not matched against the whole of it.
  std::regex pattern;
};

// Reads the list of forms, one per line: a name, a tab and a regular expression. A file that
// cannot be opened gives an empty list, which is why the callers check for the forms they need. A
// malformed expression throws from std::regex.
std::vector<GnuOnly> gnu_only_forms() {
  std::ifstream in(test::fixture_path("scripts/gnu_only_options.txt"));
  std::vector<GnuOnly> forms;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and comment lines are passed over; the empty test comes first, as line[0] is
    // wanted next.
    if (line.empty() || line[0] == '#') continue;
    // The names hold blanks ("ps -p"), so the tab is what divides them from the pattern. The first
    // tab counts; later ones belong to the pattern.
    const auto tab = line.find('\t');
    forms.push_back({line.substr(0, tab), std::regex(line.substr(tab + 1))});
  }
  return forms;
}

// Whether `shell` (a command line) reads the script without a syntax error; its message if not.
std::string syntax_error(const std::string& shell, const std::string& script) {
  // The hash of the text is part of the name, so different scripts get different files and one
  // left behind is not mistaken for another.
  const auto path = std::filesystem::temp_directory_path() /
                    ("quarn-portability-" + std::to_string(std::hash<std::string>{}(script)) + ".sh");
  // The temporary stream closes here, so the shell below finds the complete script.
  std::ofstream(path) << script;
  const auto err = path.string() + ".err";
  // With -n the shell parses the script and runs none of it, which is what makes it possible to
  // check scripts that delete users or restart the host. The shell's name is left unquoted because
  // "busybox sh" is two words.
  const int status = std::system((shell + " -n '" + path.string() + "' 2>'" + err + "'").c_str());
  std::stringstream message;
  // Read before the file is removed. If the shell printed nothing, inserting the empty buffer sets
  // the stream's fail bit, but str() still gives the empty text wanted here.
  message << std::ifstream(err).rdbuf();
  std::filesystem::remove(path);
  std::filesystem::remove(err);
  // The verdict rests on the exit status, so a warning alone is no error. The number is the raw
  // value from system(): on Linux an exit code of 2 shows as 512.
  return status == 0 ? "" : "exit " + std::to_string(status) + ": " + message.str();
}

// Where a line of source holds an `echo` whose words expand something (a variable, a command's
// output): dash's echo reads backslashes in what it prints, so text from a server or a user is
// printed with printf '%s'. The special parameters $? $# $$ $! and arithmetic give numbers only.
// Quotes are followed as the shell reads them; a C++ string's \" counts as a quote too, and its
// \n ends the command as a line break does.
std::vector<std::size_t> echoes_of_outside_text(std::string_view line) {
  // Holds the position of each offending echo, so a line with two of them gives two entries.
  std::vector<std::size_t> found;
  for (std::size_t at = line.find("echo"); at != std::string_view::npos; at = line.find("echo", at + 4)) {
    // Rules out names that merely end in the word, such as "recho", "my_echo" or an option
    // "-echo".
    const bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) ||
                                         line[at - 1] == '_' || line[at - 1] == '-');
    // An echo with no blank after it prints no words. The length test must come before line[at +
    // 4] is read.
    if (!word_start || at + 4 >= line.size() || (line[at + 4] != ' ' && line[at + 4] != '\t')) continue;
    // Quote tracking starts afresh behind the word. The quotes before it, such as the one that
    // opens the C++ string, do not belong to the command's arguments.
    bool single = false, dbl = false;
    // Runs to the end of the command: an unquoted separator, a redirection, a closing parenthesis
    // or a written \n. That is why echo ok; printf '%s\n' "$f" passes, as the $f belongs to the
    // next command.
    for (std::size_t i = at + 4; i < line.size(); ++i) {
      const char c = line[i];
      // Each kind of quote is plain text inside the other, so an apostrophe within double quotes
      // does not switch expansion off.
      if (c == '\'' && !dbl) single = !single;
      else if (c == '"' && !single) dbl = !dbl;
      else if (!single && !dbl && (std::string_view(";|&>)").find(c) != std::string_view::npos ||
                                   line.substr(i, 2) == "\\n"))
        break;
      else if (!single && (c == '`' || (c == '$' && std::string_view("?#$!").find(line.substr(i + 1, 1)) ==
                                                          std::string_view::npos &&
                                        line.substr(i + 1, 2) != "(("))) {
        // Reached for a backquote, or a dollar sign with none of the harmless characters behind
        // it. "$((" is passed over but the scan goes on inside it, so $(( $(date +%s) / 86400 ))
        // is caught at its inner "$(". A dollar sign at the very end of the line is not caught:
        // the search for the empty rest succeeds at once. One entry per echo is enough, hence the
        // break.
        found.push_back(at);
        break;
      }
    }
  }
  return found;
}

TEST(ScriptPortability, EchoOfOutsideTextIsFound) {
  // Lines paired with whether they must be flagged. The raw strings use ~ in their delimiter
  // because the shell text itself holds a parenthesis followed by a quote. The plain cases matter
  // as much as the flagged ones: they hold the check back from refusing harmless echoes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"~(echo "@@SCRIPT $d $x $f")~", true},
      {R"~(echo "@@CMD $(tr '\0' ' ' < /proc/$p/cmdline)")~", true},
      {R"~(s += "echo \"Restoring $f\"\n";)~", true},
      {R"~(x=$(echo `id -un`))~", true},
      {R"~(hz=$(getconf CLK_TCK || echo 100); echo "$hz")~", true},
      {R"~(t=$(getconf CLK_TCK || echo 100) && awk -v t="$t" '{ print $1 }')~", false},
      {R"~(echo $name)~", true},
      {R"~(echo "G|php|$qn_s")~", true},
      {R"~(echo "@@TIMERS")~", false},
      {R"~(echo '$HOME is printed as it stands')~", false},
      {R"~(echo "[exit status $?]"; exit $rc)~", false},
      {R"~(echo $(( n / 86400 )))~", false},
      {R"~(echo $(( $(date +%s) / 86400 )))~", true},
      {R"~(echo done > "$f")~", false},
      {R"~(echo ok; printf '%s\n' "$f")~", false},
      {R"~(echo ok | grep -q "$x")~", false},
      {R"~("echo \"done\"\n" + "cat \"$f\"")~", false},
      {R"~(printf '%s\n' "$f" # echo)~", false},
      {R"~(recho $x)~", false},
  };
  // Whether anything was found is compared, not how many or where.
  for (const auto& [line, flagged] : cases) EXPECT_EQ(!echoes_of_outside_text(line).empty(), flagged) << line;
}

TEST(ScriptPortability, NoEchoOfOutsideText) {
  // Lines that hold an echo of another language, with what tells them apart.
  const std::vector<std::pair<std::string, std::string>> not_shell = {
      {"core/modules/webservers/create_site.cpp", "echo 'PHP ' . PHP_VERSION"},  // the PHP placeholder page
  };
  // From the fixture folder up to the root of the source tree. The steps depend on where the
  // fixtures lie, so the next line proves the result before the walk; a wrong folder would
  // otherwise throw or find nothing.
  const auto source = std::filesystem::path(test::fixture_path("")).parent_path().parent_path().parent_path();
  ASSERT_TRUE(std::filesystem::exists(source / "core" / "modules")) << source;
  // Everything is collected first, so that one run names all the places and not just the first.
  std::vector<std::string> found;
  for (const char* root : {"core", "app"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source / root)) {
      // The C++ sources are read, not the built scripts, so a script that module_scripts() does
      // not list is covered here as well.
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
      std::ifstream in(entry.path());
      int number = 0;
      // Relative to the source root, in the form the exception list uses for its file names.
      const auto name = std::filesystem::relative(entry.path(), source).string();
      std::vector<std::string> lines;
      // The whole file is held in memory because a line may have to be joined with the one after
      // it.
      for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ++number;
        // A copy, since the join below changes it. If a literal ends in echo and a blank, the
        // closing quote is cut and the text after the next line's opening quote is added: "echo "
        // followed by "$x" is then seen as echo $x. The reported number stays that of the first
        // line.
        std::string line = lines[i];
        // A C++ string that ends just after the word: its words are in the next literal.
        if (line.ends_with("echo \"") && i + 1 < lines.size())
          if (const auto open = lines[i + 1].find('"'); open != std::string::npos)
            line = line.substr(0, line.size() - 1) + lines[i + 1].substr(open + 1);
        // File and text must both fit, so another echo in the same file is still checked.
        const bool other_language = std::ranges::any_of(not_shell, [&](const auto& known) {
          return known.first == name && line.find(known.second) != std::string::npos;
        });
        if (!other_language && !echoes_of_outside_text(line).empty())
          found.push_back(name + ":" + std::to_string(number) + ": " + line);
      }
    }
  std::string listed;
  for (const auto& line : found) listed += line + "\n";
  // The list goes into the message with file, line number and text, ready to be looked up.
  EXPECT_TRUE(found.empty()) << found.size() << " echo commands print outside text; use printf '%s':\n" << listed;
}

// The shell words after position `at` up to the end of the command (an unquoted ; & | < > ) or
// line break), each as written: quotes, $( ) and backquotes are followed as the shell reads them.
std::vector<std::string> command_words(std::string_view text, std::size_t at) {
  // Words keep their quotes and backslashes, because the callers judge them by how they are
  // written and not by their value.
  std::vector<std::string> words;
  std::string word;
  bool single = false, dbl = false, in_word = false;
  int depth = 0;  // open $( or ( inside the word
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before everything else: within single quotes the shell gives no other character a
    // meaning, not even the backslash.
    if (single) {
      word += c;
      if (c == '\'') single = false;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      word += c;
      word += text[++i];
      in_word = true;
      continue;
    }
    // Blanks and separators count outside double quotes and outside $( ) alone. In "$(qr_b64
    // "$f")" the inner quote switches dbl off for a while, and it is the depth of 1 that then
    // holds the word together.
    if (depth == 0 && !dbl) {
      if (c == ' ' || c == '\t') {
        // std::exchange hands over the finished word and leaves an empty one behind; a run of
        // blanks adds no empty words.
        if (in_word) words.push_back(std::exchange(word, {}));
        in_word = false;
        continue;
      }
      if (std::string_view(";&|<>)\n").find(c) != std::string_view::npos) break;
    }
    in_word = true;
    word += c;
    if (c == '\'' && !dbl) single = true;
    else if (c == '"') dbl = !dbl;
    else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
      // Both characters are consumed at once, so the parenthesis is not counted a second time by
      // the branch below. A closing one lowers the depth if something is open; at depth 0 outside
      // quotes it has already ended the command.
      word += '(';
      ++i;
      ++depth;
    } else if (c == '(' && depth > 0) ++depth;
    else if (c == ')' && depth > 0) --depth;
  }
  // The last word has no blank after it. For a redirection such as 2>/dev/null this is the "2",
  // which does no harm since it is literal text to the callers.
  if (in_word) words.push_back(word);
  return words;
}

// An argument that goes into a record encoded: the output of the record helper's base64 (or of a
// script's own base64 function of one line).
bool encoded_field(std::string_view word) {
  // The blank at the end of each prefix is part of the test: without it "$(b would also accept
  // "$(basename and other commands that begin with b.
  for (const std::string_view encoder : {"\"$(qr_b64 ", "\"$(b ", "\"$(qp_file ", "\"$(qn_b64 "})
    if (word.starts_with(encoder)) return true;
  // A pipeline written out in place also counts, provided it ends by deleting line feeds: base64
  // may wrap long output, and a wrapped field would break the record in two.
  return word.starts_with("\"$(") && word.find("base64") != std::string_view::npos &&
         word.ends_with("| tr -d '\\n')\"");
}

// A word that expands nothing is the script's own text.
bool literal_word(std::string_view word) {
  // Double quotes need no tracking, since a dollar sign or a backquote expands inside them just as
  // it does outside.
  bool single = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Toggles on each apostrophe: 'e $f' is literal because the dollar sign stands inside, and "c
    // d" because nothing in it expands. After a backslash the next character is skipped, so \$x is
    // literal too.
    if (word[i] == '\'') single = !single;
    else if (!single && word[i] == '\\') ++i;
    else if (!single && (word[i] == '$' || word[i] == '`')) return false;
  }
  return true;
}

// Each `printf 'FORMAT' ARG...` of a record (a format that holds '|'), with the arguments that go
// into a %s of it raw. Where the format is not quoted or the conversions are not all %s, %d or
// %u, the whole command is one finding.
std::vector<std::string> raw_record_fields(std::string_view text) {
  // Gathers findings from two kinds of call, printf with a format that holds a bar and the helper
  // qr_rec. Each finding is the format, or the helper's name and record kind, followed by the
  // argument as written, the same text that the exception list uses as its key.
  std::vector<std::string> found;
  // The search text includes the opening quote, so formats in double quotes or in a variable are
  // not looked at. The step of 8 is the length of that text.
  for (std::size_t at = text.find("printf '"); at != std::string_view::npos; at = text.find("printf '", at + 8)) {
    // Leaves out longer names such as sprintf, whose format belongs to another language.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    // Offset 7 is the opening quote itself; the format begins one further on. Within single quotes
    // the shell knows no escape, so the next apostrophe is the end.
    const std::size_t open = at + 7;
    const std::size_t close = text.find('\'', open + 1);
    // Without a closing quote here, no later printf in the text can have one either, so the whole
    // loop ends.
    if (close == std::string_view::npos) break;
    const std::string_view format = text.substr(open + 1, close - open - 1);
    // No bar means no record: printf '%s\n' "$x" may print what it likes.
    if (format.find('|') == std::string_view::npos) continue;
    // One letter per conversion, in order.
    std::vector<char> conversions;
    for (std::size_t i = 0; i + 1 < format.size(); ++i)
      if (format[i] == '%') {
        // %% prints a percent sign and takes no argument, so it is not recorded. The letter is the
        // character right behind the sign: a width, as in %5s, is stored as 5, which matches none
        // of the accepted letters below, and its argument is reported whatever it holds.
        if (format[i + 1] != '%') conversions.push_back(format[i + 1]);
        ++i;
      }
    // A format without conversions takes no arguments. Leaving here also keeps the remainder below
    // from dividing by zero.
    if (conversions.empty()) continue;
    const auto words = command_words(text, close + 1);
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The shell's printf starts its format again while arguments remain, and the remainder
      // follows that: with '%s|%d' the third argument belongs to %s again.
      const char conversion = conversions[i % conversions.size()];
      // %d and %u print numbers, which can hold neither a bar nor a line break.
      if (conversion == 'd' || conversion == 'u') continue;
      if (conversion == 's' && (encoded_field(words[i]) || literal_word(words[i]))) continue;
      // The \n of the format is still a backslash and an n here, as it stands in the script, so
      // keys in the exception list write it as \\n.
      found.push_back(std::string(format) + " " + words[i]);
    }
  }
  // The record helper prints its fields as given: each after the kind is encoded or allowed.
  for (std::size_t at = text.find("qr_rec "); at != std::string_view::npos; at = text.find("qr_rec ", at + 7)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    const auto words = command_words(text, at + 7);
    // Starts at 1 because the first word is the record's kind. A call without words never enters
    // the loop, so words[0] is not read from an empty list.
    for (std::size_t i = 1; i < words.size(); ++i)
      if (!encoded_field(words[i]) && !literal_word(words[i]))
        found.push_back("qr_rec " + words[0] + " " + words[i]);
  }
  return found;
}

TEST(ScriptPortability, RawRecordFieldIsFound) {
  // Each line comes with the exact findings expected, an empty list where none may be reported.
  // Among them are commands inside $( ), two calls on one line, and the helper's own definition.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"~(printf 'FILE|%s|%s\n' "$id" "$(qr_b64 "$f")")~", {R"~(FILE|%s|%s\n "$id")~"}},
      {R"~(printf '@@OUT|%s\n' "$(qr_b64 "$(cat x)")"; printf 'N|%d\n' "$n")~", {}},
      {R"~(printf 'G|php|%s\n' "$qn_s" >&2; printf '%s\n' "$x")~", {R"~(G|php|%s\n "$qn_s")~"}},
      {R"~(x=$(printf 'A|%s|%s' "$(id -un)" "$(b "$p")" | tr -d x))~", {R"~(A|%s|%s "$(id -un)")~"}},
      {R"~(printf 'NAME|%s\n' "$(hostname)" && printf 'B|%s\n' "$(qr_b64 "a b")")~",
       {R"~(NAME|%s\n "$(hostname)")~"}},
      {R"~(printf '%s|%s|%s\n' a\ $x "c d" 'e $f')~", {R"~(%s|%s|%s\n a\ $x)~"}},
      {R"~(printf 'no record %s\n' "$x")~", {}},
      {R"~(sprintf 'X|%s' "$x")~", {}},
      {R"~(qr_rec PROC "$p" "$(qr_b64 "$c")" "$(printf '%s' "$x" | base64 | tr -d '\n')"; qr_rec END)~",
       {R"~(qr_rec PROC "$p")~"}},
      {R"~(qr_rec() { printf '%s' "$1"; })~", {}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(raw_record_fields(line), expected) << line;
}

TEST(ScriptPortability, RecordsHoldNoRawFieldOfOutsideText) {
  // The fields that scripts print raw into a record, each by its script and argument, with what it
  // holds: never outside text (a number, a base64 text made just before, a word or path of the
  // script's own, a tool's fixed word), or text that the script has cleared of the separators.
  std::map<std::pair<std::string, std::string>, std::string> allowed = {
      {{"backups: listing", "qr_rec STATUS \"$id\""}, "the plan folder's name, in base64 above"},
      {{"backups: listing", "qr_rec FILE \"$id\""}, "the plan folder's name, in base64 above"},
      {{"backups: listing", "qr_rec FILE \"${t% *}\""}, "stat's size in bytes"},
      {{"backups: listing", "qr_rec FILE \"${t#* }\""}, "stat's time in seconds"},
      {{"deploy: listing", "qr_rec STATUS \"$id\""}, "the app folder's name, in base64 above"},
      {{"deploy: listing", "qr_rec HIST \"$id\""}, "the app folder's name, in base64 above"},
      {{"certificates: list", "USE|%s|%s\\n \"$user\""}, "the server program's name: nginx, Apache, Caddy"},
      {{"certificates: list", "CERT|%s|%s|%s|%s|%s|%s\\n \"$src\""}, "the source's name: Let's Encrypt, nginx, Apache, Caddy"},
      {{"certificates: list", "CERT|%s|%s|%s|%s|%s|%s\\n \"$end\""}, "openssl's date of the notAfter field"},
      {{"certificates: list", "CERT|%s|%s|%s|%s|%s|%s\\n \"$der\""}, "the certificate's DER, in base64 by the line above"},
      {{"overview: metrics", "qr_rec DISK \"$1\""}, "stat's block size, a number"},
      {{"overview: metrics", "qr_rec DISK \"$2\""}, "stat's block count, a number"},
      {{"overview: metrics", "qr_rec DISK \"$3\""}, "stat's free blocks, a number"},
      {{"overview: metrics", "qr_rec DISK \"$4\""}, "stat's blocks free to users, a number"},
      {{"users: overview", "qr_rec SEC \"$1\""}, "the section's name the script passes: DEFS, PASSWD, GROUP and the like"},
      {{"files: write", "QUARN_SAVED|%s|%s\\n \"$(wc -c < \"$p\" | tr -d ' ')\""}, "a size in bytes"},
      {{"files: write", "QUARN_SAVED|%s|%s\\n \"$(stat -c %Y \"$p\")\""}, "a time in seconds"},
      {{"firewall: rollback cancel", "QUARN_ROLLBACK_UNKNOWN|%s\\n \"$E\""},
       "mv's message on the rollback's own folder (a fixed path and a hex id), its first line"},
      {{"logs: rotation survey", "qr_rec FILE \"$fb\""}, "the rule file's path, in base64 above"},
      {{"logs: rotation survey", "qr_rec RULE \"$fb\""}, "the rule file's path, in base64 above"},
      {{"logs: rotation survey", "qr_rec RULE \"$fr\""}, "one of the awk's own words: daily, weekly, monthly, yearly, hourly"},
      {{"logs: rotation survey", "qr_rec RULE \"$c\""}, "the awk's 0 or 1"},
      {{"logs: rotation survey", "qr_rec RULE \"$r\""},
       "one blank-free word of a root's rule, read up to the unit separator: a '|' in it gives a "
       "record of too many fields, which the reader refuses as a whole"},
      {{"logs: rotation survey", "qr_rec RULE \"$z\""},
       "one blank-free word of a root's rule, read up to the unit separator: a '|' in it gives a "
       "record of too many fields, which the reader refuses as a whole"},
      {{"logs: rotation survey", "qr_rec VARLOG \"$(du -sk /var/log 2>/dev/null | awk '{ print $1 }')\""}, "a size in KiB"},
      {{"logs: rotation survey", "qr_rec BIG \"$k\""}, "a size in KiB"},
      {{"logs: rotation survey", "qr_rec BIG \"$b\""}, "the file's path, in base64 by the find above"},
      {{"logs: rotation survey",
        "qr_rec JOURNAL \"$(journalctl --disk-usage 2>/dev/null | grep -oE '[0-9.]+[KMGT]?B?' | head -n 1)\""},
       "a size, digits and a unit"},
      {{"logs: rotation survey", "qr_rec LAST \"$(stat -c %y \"$s\" | cut -d. -f1)\""}, "stat's date"},
      {{"overview: services", "FW|ufw|%s\\n \"$U\""}, "the script's own state word"},
      {{"overview: services", "FW|firewalld|%s\\n \"$F\""}, "systemctl's state word"},
      {{"processes: detail", "qr_rec FDS \"$(ls /proc/$p/fd 2>/dev/null | wc -l | tr -d ' ')\""}, "a count"},
      {{"processes: detail", "qr_rec PARENT \"$pp\""}, "a process number"},
      {{"processes: detail", "qr_rec PROC \"$qp_p\""}, "a process number"},
      {{"processes: ports", "qr_rec PROC \"$qp_p\""}, "a process number"},
      {{"quick: rename", "NAME|%s\\n \"$(hostname)\""}, "the host name the script has just set, a checked name"},
      {{"runtimes: scan", "qr_rec BIN \"$1\""}, "the runtime's name the script passes: node, go, bun, php"},
      {{"runtimes: scan", "qr_rec DEF \"$n\""}, "the runtime's name from the script's own list"},
      {{"web servers: detection", "G|php|%s\\n \"$qn_s\""},
       "a socket's path, skipped just above when it holds a line break or a '|'"},
      {{"web servers: sites", "qr_rec @@F \"$2\""}, "the script's 0 or 1"},
      {{"web servers: sites", "qr_rec @@F \"$3\""}, "the script's kind word"},
  };
  // The copy of a file a web server change saves: Quarn's folder, the file's path with '/', blanks
  // and line feeds made '_', the date and the pid; read as the rest of its line, and restored only
  // as that file's own copy.
  for (const char* name : {"web servers: save", "web servers: append", "web servers: new site", "web servers: restore",
                           "web servers: OpenLiteSpeed delete", "web servers: OpenLiteSpeed create"})
    allowed.emplace(std::pair<std::string, std::string>{name, "@@BACKUP|%s\\n \"$qn_bk\""}, "the copy's path");
  // The exceptions that were met. One that stays out of this set no longer fits any script and
  // fails at the end, so the list cannot outlive what it excuses.
  std::set<std::pair<std::string, std::string>> used;
  std::string listed;
  // The built text is searched, not the source, so the fields are seen as the server's shell gets
  // them, whichever builder put them together.
  for (const auto& script : module_scripts()) {
    // The record helper itself prints the fields its callers give it.
    std::string text = script.text;
    // Works on a copy and cuts every occurrence of the helper, as a script may hold it more than
    // once. Each pass makes the text shorter, so the loop ends.
    for (std::size_t at; (at = text.find(text::kRecordShell)) != std::string::npos;)
      text.erase(at, text::kRecordShell.size());
    for (const auto& field : raw_record_fields(text)) {
      // Script and field together form the key, so "$id" allowed in one script is still reported
      // in another.
      const std::pair<std::string, std::string> key{script.name, field};
      if (allowed.contains(key)) {
        used.insert(key);
        continue;
      }
      listed += script.name + ": " + field + "\n";
    }
  }
  // Expected and not asserted, so that the check for unused exceptions below runs in the same
  // pass.
  EXPECT_EQ(listed, "") << "records print these fields raw; encode them with qr_b64 and read them "
                           "with text::read_record:\n"
                        << listed;
  for (const auto& [key, why] : allowed)
    EXPECT_TRUE(used.contains(key)) << "allowed but no longer printed: " << key.first << ": " << key.second;
}

// The patterns are data in a fixture file, and a mistake in one could let every script pass. Each
// case therefore has two commands, one that the pattern must find and a portable one that it must
// leave alone.
TEST(ScriptPortability, GnuOnlyListFindsWhatItNames) {
  // Each form of the list matches the command it names and not the portable one beside it.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"chmod or chown --reference", "chmod --reference=\"$f\" -- \"$t\"", "chmod \"$m\" -- \"$t\""},
      {"tr's repeated character [c*]", "tr '\\000-\\037' '[ *]'", "tr '\\000-\\037' '  '"},
      {"grep -P (Perl regular expressions)", "grep -qP '\\d'", "grep -qE '[0-9]'"},
      {"find -printf", "find . -printf '%s\\n'", "find . -exec stat -c %s {} +"},
      {"find -delete", "find sshd_config.d -mindepth 1 -delete 2>/dev/null", "find . -name '*.old' -exec rm -f {} +"},
      {"ps -p", "ps -o ppid= -p \"$p\"", "ps -o pid,ppid"},
      {"ps column etimes, etime or lstart", "ps -o etimes= 1", "ps -o pid="},
      {"relative date -d forms", "date -d '1 hour ago' +%s", "date -d @0 +%s"},
      {"sort -h", "du -k x | sort -rh", "sort -rn"},
      {"who -u", "who -u 2>/dev/null", "who 2>/dev/null"},
      {"last -F or -n", "last -n 100 -F -i", "last | head -n 101"},
      {"grep --line-buffered", "tail -F f | grep -a --line-buffered x", "grep -a x"},
      {"swapon --show, --bytes or --noheadings", "swapon --show=NAME --noheadings", "cat /proc/swaps"},
      {"ps -u", "ps -u 'deploy' -o pid=", "ps -o pid,user"},
      {"ps --sort", "ps aux --sort=-%cpu | head -16", "ps aux | head -16"},
      {"ps column user= (BusyBox cuts it to 8 characters)", "ps -eo user= | sort", "ps -o pid,args"},
      {"find -readable or -writable", "find \"$p\" ! -type l ! -readable -print", "find \"$p\" ! -type l -exec test -r {} \\;"},
  };
  const auto forms = gnu_only_forms();
  for (const auto& [name, gnu, portable] : cases) {
    // Searched by exact name. The assertion after it stops the test before the end iterator is
    // dereferenced, and names the form that was renamed or removed.
    const auto form = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.name == name; });
    ASSERT_NE(form, forms.end()) << name;
    EXPECT_TRUE(std::regex_search(gnu, form->pattern)) << name << ": " << gnu;
    EXPECT_FALSE(std::regex_search(portable, form->pattern)) << name << ": " << portable;
  }
}

TEST(ScriptPortability, DashAndBusyBoxReadEveryScript) {
  // Asserted first: without the two shells every script would fail with a "not found" message that
  // looks like a syntax error in the script.
  ASSERT_EQ(std::system("command -v dash >/dev/null && command -v busybox >/dev/null"), 0)
      << "dash and busybox (busybox-static) are needed";
  for (const auto& script : module_scripts()) {
    // The two shells are separate parsers, and a construct that one takes may be refused by the
    // other, so each script goes through both. Comparing with the empty text puts the shell's own
    // message into the failure.
    EXPECT_EQ(syntax_error("dash", script.text), "") << script.name;
    EXPECT_EQ(syntax_error("busybox sh", script.text), "") << script.name;
  }
}

TEST(ScriptPortability, NoGnuOnlyOption) {
  const auto forms = gnu_only_forms();
  // With an empty list the loops below would have nothing to search for, and the test would pass
  // without having checked a script.
  ASSERT_FALSE(forms.empty());
  std::set<std::string> names;
  for (const auto& form : forms) names.insert(form.name);
  for (const auto& script : module_scripts()) {
    // An exception must name a form of the list. A misspelt or outdated name would otherwise sit
    // there unnoticed and excuse nothing.
    for (const auto& [name, why] : script.allowed)
      EXPECT_TRUE(names.count(name)) << script.name << " allows a form the list does not have: " << name;
    for (const auto& form : forms) {
      // An exception covers the form for the whole script, not for one place in it, so a second
      // use elsewhere in the same script passes as well.
      if (script.allowed.count(form.name)) continue;
      // Keeps the piece of the script that matched, so the message shows the command and not just
      // the form's name. It points into script.text, which outlives it here.
      std::smatch found;
      EXPECT_FALSE(std::regex_search(script.text, found, form.pattern))
          << script.name << " holds " << form.name << ": " << found.str();
    }
  }
}

}  // namespace
}  // namespace quarn
