// Every runtime and PM2 command through quarn-ipc with a value it refuses: the answer is the
// command's own sentence. The server id is not in the library, so a command that looked the server
// up (or ran anything) before its checks would answer the library's sentence instead; the
// commands whose first step is the lookup answer that sentence.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "tests/app/quarn_ipc_run.hpp"

namespace quarn::test {
namespace {

using nlohmann::json;

// The test sends the whole table to quarn-ipc in one call and compares each answer with the row
// that asked for it. A row's position plus one becomes its request id, and that id is the only
// link between the two. Answers are first gathered into a map by id, so they may arrive in any
// order, and their number is checked before any row is compared. Every row expects an error, and
// an answer without an error string ends the test at that row.
struct Case {
  std::string command;
  json args;
  std::string error;  // the whole answer, or with a leading "~" a part of it
};

// Compared in full, so the text must match the command's answer to the letter. A row such as
// pm2_list with owner deploy expects it because nothing before the lookup refuses its arguments.
constexpr const char* kGone = "This server is no longer in the library.";

TEST(RuntimesIpc, RefusedValuesAnswerTheirSentenceBeforeAnythingRuns) {
  // Shared by every row and must stay unknown to the library. With a known id, a value check that
  // had moved behind the lookup would still give its own sentence and the change would go
  // unnoticed.
  const json id = "gone";
  // The base for the pm2_start rows. Each of them spoils one field, so the sentence that comes
  // back can be tied to that field; a second bad value here could let another check answer first.
  const json start = {{"script", "/srv/app.js"}, {"name", "api"}, {"instances", 1}, {"cwd", ""}};
  // Works on a copy, so start stays intact for the next row. For example, request("instances", 65)
  // keeps the script, name and empty cwd and goes just one over the limit of 64. A misspelled key
  // would add a field instead of replacing one.
  const auto request = [&](const char* key, json value) {
    json r = start;
    r[key] = std::move(value);
    return r;
  };
  // Rows can be added, reordered or repeat a command, since ids are computed from the position
  // afterwards. Several values sit right at a boundary: 65 and 0 instances against a range of 1 to
  // 64, or "Node" against "node". In the nested braces a list of key and value pairs becomes an
  // object, while {"Deploy"} becomes an array of one string.
  const std::vector<Case> cases = {
      {"rt_scan", {{"id", id}}, kGone},
      {"rt_available", {{"id", id}, {"kind", "php"}, {"arch", nullptr}}, "~unknown variant `php`"},
      {"rt_available", {{"id", id}, {"kind", "Node"}, {"arch", nullptr}}, "~unknown variant `Node`"},
      {"rt_install",
       {{"id", id}, {"kind", "node"}, {"version", "22"}, {"arch", "x64"}, {"makeDefault", true}, {"title", nullptr}},
       "\u201c22\u201d is not a valid version number."},
      {"rt_install",
       {{"id", id}, {"kind", "go"}, {"version", "1.22.5"}, {"arch", "x64"}, {"makeDefault", false}, {"title", nullptr}},
       "There is no official Go build for this server."},
      {"rt_set_default",
       {{"id", id}, {"kind", "node"}, {"path", "/opt/../bin/node"}, {"binDir", "/opt/bin"}, {"version", "20.1.1"}},
       "That install cannot be made the default."},
      {"rt_uninstall", {{"id", id}, {"kind", "bun"}, {"version", "v1.1.34"}}, "Invalid version."},
      {"rt_remove_package", {{"id", id}, {"package", "nodejs"}, {"manager", "pacman"}, {"title", nullptr}},
       "That package cannot be removed from here."},
      {"rt_remove_package", {{"id", id}, {"package", "Node"}, {"manager", "apt-get"}, {"title", nullptr}},
       "That package cannot be removed from here."},
      {"rt_nvm_install_self", {{"id", id}}, kGone},
      {"rt_nvm_install", {{"id", id}, {"version", "20"}, {"makeDefault", false}, {"title", nullptr}}, "Invalid version."},
      {"rt_nvm_set_default", {{"id", id}, {"version", "v20.11.1"}}, "Invalid version."},
      {"rt_nvm_uninstall", {{"id", id}, {"version", "lts/iron"}}, "Invalid version."},
      {"rt_npm_globals", {{"id", id}, {"binDir", "/home/a b/bin"}}, "Invalid folder."},
      {"rt_refs_find", {{"id", id}, {"oldPath", "/opt/a b"}}, "/opt/a b contains characters Quarn will not search for."},
      {"rt_refs_rewrite",
       {{"id", id}, {"oldPath", "/opt/a"}, {"newPath", "/opt/b"}, {"files", json::array()}, {"cronUsers", {"Deploy"}}},
       "Invalid path or user."},
      {"rt_restart_unit", {{"id", id}, {"unit", "app.socket"}}, "Invalid unit."},
      {"rt_php_overview", {{"id", id}}, kGone},
      {"rt_php_task", {{"id", id}, {"action", "reinstall"}}, "Unknown action."},
      {"rt_php_task", {{"id", id}, {"action", "install"}, {"line", "8"}}, "Invalid PHP version."},
      {"rt_php_task", {{"id", id}, {"action", "installPackage"}, {"line", "8.3"}, {"package", "php8.2-gd"}},
       "Invalid package."},
      {"rt_php_set_default", {{"id", id}, {"line", "8"}}, "Invalid PHP version."},
      {"rt_php_detail", {{"id", id}, {"line", "php8.2"}}, "Invalid PHP version."},
      {"rt_php_module", {{"id", id}, {"line", "8.2"}, {"module", "Calendar"}, {"enable", true}}, "Invalid module."},
      {"rt_php_fpm", {{"id", id}, {"line", "8.2.1"}}, "Invalid PHP version."},
      {"rt_php_fpm_action", {{"id", id}, {"line", "8.2"}, {"action", "Start"}}, "Unknown action."},
      {"rt_php_ini", {{"id", id}, {"line", "8.2"}, {"sapi", "cgi"}}, "Unknown SAPI."},
      {"rt_php_ini_save", {{"id", id}, {"line", "8"}, {"sapi", "cli"}, {"edit", json::object()}}, "Invalid PHP version."},
      {"rt_php_ini_file", {{"id", id}, {"line", "8.2"}, {"path", "/etc/php/8.2/../../passwd.ini"}},
       "Quarn only opens ini files under /etc/php."},
      {"rt_php_ini_file_save",
       {{"id", id}, {"line", "8.2"}, {"sapi", "fpm"}, {"path", "/etc/php/8.2/fpm/pool.d/www.conf"}, {"text", ""}},
       "Quarn only writes ini files under /etc/php."},
      {"pm2_discover", {{"id", id}}, kGone},
      {"pm2_install", {{"id", id}}, kGone},
      {"pm2_list", {{"id", id}, {"owner", "deploy"}}, kGone},
      {"pm2_save", {{"id", id}, {"owner", "deploy"}}, kGone},
      {"pm2_enable_boot", {{"id", id}, {"owner", "deploy"}}, kGone},
      {"pm2_start", {{"id", id}, {"owner", "deploy"}, {"request", request("script", "app.js")}},
       "Enter the absolute path of the script or ecosystem file."},
      {"pm2_start", {{"id", id}, {"owner", "deploy"}, {"request", request("name", "my api")}},
       "The name cannot contain spaces."},
      {"pm2_start", {{"id", id}, {"owner", "deploy"}, {"request", request("cwd", "srv")}},
       "The working folder must be an absolute path."},
      {"pm2_start", {{"id", id}, {"owner", "deploy"}, {"request", request("instances", 65)}}, "At most 64 instances."},
      {"pm2_scale", {{"id", id}, {"owner", "deploy"}, {"name", "api"}, {"instances", 0}}, "Choose 1 to 64 instances."},
      {"pm2_action", {{"id", id}, {"owner", "deploy"}, {"verb", "kill"}, {"name", "api"}}, "Unknown action."},
      {"pm2_action", {{"id", id}, {"owner", "deploy"}, {"verb", "stop"}, {"name", ""}}, "Invalid app name."},
      {"pm2_log_follow", {{"id", id}, {"owner", "deploy"}, {"path", "logs/out.log"}, {"onEvent", {{"$channel", 1}}}},
       "This app has no log file."},
  };
  std::vector<json> requests;
  // Ids start at 1, so the row at index 0 is sent as id 1 and the lookup below has to add the same
  // one.
  for (std::size_t i = 0; i < cases.size(); ++i)
    requests.push_back({{"id", i + 1}, {"cmd", cases[i].command}, {"args", cases[i].args}});
  TempDir dir;
  std::map<std::uint64_t, json> answers;
  // Output lines without an id belong to no request and are passed over. A repeated id would
  // replace the earlier answer, not raise the count.
  for (const auto& line : run_quarn_ipc(dir, requests))
    if (line.contains("id")) answers[line["id"].get<std::uint64_t>()] = line;
  // Stops here when answers are missing, as operator[] in the loop would quietly insert a null for
  // an absent id. If a stray id made up the number, that null has no "error" and fails the check
  // in the loop.
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const json& answer = answers[i + 1];
    // Commands such as rt_php_task fill several rows, so the arguments are needed to tell which
    // one failed.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Has to come before the conversion below, which throws when the value is not a string.
    ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << answer;
    const std::string error = answer["error"];
    // substr(1) drops the mark, so "~unknown variant `php`" passes if the rest appears anywhere in
    // the error.
    if (c.error.starts_with("~"))
      EXPECT_NE(error.find(c.error.substr(1)), std::string::npos) << error;
    else
      EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace quarn::test
