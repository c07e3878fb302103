// Compose projects: the listing reader, the check and backup scripts, the rewriting of the
// engine's messages, the project name rule and the verb and project readers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/docker/compose.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::docker {
namespace {

using json::Value;
namespace fs = std::filesystem;

TEST(DockerCompose, ListingReader) {
  auto projects = read_compose_listing(
      R"x( [{"Name":"shop","Status":"running(1)","ConfigFiles":"/srv/shop/compose.yaml,/srv/shop/override.yaml"},)x"
      R"x("x",{"Name":"","Status":"exited(1)"},{"Name":"bare","Status":"exited(2)","ConfigFiles":""},)x"
      R"x({"Name":"odd","ConfigFiles":",a,,b,"}] )x");
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 3u);
  EXPECT_EQ(json::write(to_json(*projects), json::Layout::Compact),
            R"x([{"name":"shop","status":"running(1)","configFiles":["/srv/shop/compose.yaml","/srv/shop/override.yaml"]},)x"
            R"x({"name":"bare","status":"exited(2)","configFiles":[]},{"name":"odd","status":"","configFiles":[]}])x");
  EXPECT_TRUE(read_compose_listing("[]")->empty());
  EXPECT_FALSE(read_compose_listing("WARNING: x\n[]"));
  EXPECT_FALSE(read_compose_listing("{}"));
}

// Compose joins a project's absolute paths with ','; a folder's name may hold one.
TEST(DockerCompose, FilesJoinedByCompose) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/srv/a,b/compose.yaml", {"/srv/a,b/compose.yaml"}},
      {"/srv/a,b/compose.yaml,/srv/a,b/over,ride.yaml", {"/srv/a,b/compose.yaml", "/srv/a,b/over,ride.yaml"}},
      {"/srv/x=1,y/compose.yaml,/srv/p|q/c.yaml", {"/srv/x=1,y/compose.yaml", "/srv/p|q/c.yaml"}},
      {"/srv/shop/compose.yaml,,/srv/shop/extra.yaml", {"/srv/shop/compose.yaml,", "/srv/shop/extra.yaml"}},
      {",a,,b,", {}},
      {" /srv/a.yaml", {}},
      {"", {}},
  };
  for (const auto& [joined, files] : cases) EXPECT_EQ(compose_file_list(joined), files) << joined;
  auto listed = read_compose_listing(R"x([{"Name":"shop","ConfigFiles":"/srv/a,b/compose.yaml,/srv/c/compose.yaml"}])x");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].config_files, (std::vector<std::string>{"/srv/a,b/compose.yaml", "/srv/c/compose.yaml"}));
}

// Cuts at the last slash. A file directly under the root keeps "/", a bare name gives an empty
// string, and a trailing slash is simply the last one, so /srv/shop/ gives /srv/shop.
TEST(DockerCompose, ParentDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/shop/compose.yaml", "/srv/shop"}, {"/compose.yaml", "/"}, {"compose.yaml", ""},
      {"a/b", "a"}, {"/srv/shop/", "/srv/shop"}, {"", ""},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(parent_directory(path), dir) << path;
}

TEST(DockerCompose, ScriptsAreTheFixedTexts) {
  // A failed copy fails the script, so the save stops before the write.
  EXPECT_EQ(compose_backup_script("/srv/shop/compose.yaml", "shop", 1797600000),
            "mkdir -p '/srv/shop' && mkdir -p -m 700 /var/backups/quarn/compose && { if [ -f "
            "'/srv/shop/compose.yaml' ]; then cp -p '/srv/shop/compose.yaml' /var/backups/quarn/compose/'shop-1797600000.yaml' && "
            "cmp -s -- '/srv/shop/compose.yaml' /var/backups/quarn/compose/'shop-1797600000.yaml' || { rm -f -- "
            "/var/backups/quarn/compose/'shop-1797600000.yaml'; printf 'Could not back up %s; nothing was changed.\\n' "
            "'/srv/shop/compose.yaml' >&2; exit 1; }; fi; }");
  // The -f path stays absolute, so it does not depend on the `cd` in front of it.
  EXPECT_EQ(compose_up_script("/srv/shop/compose.yaml", "shop"),
            "cd '/srv/shop' && docker compose -p 'shop' -f '/srv/shop/compose.yaml' up -d --remove-orphans");
  // The paths hold a blank and a single quote, the characters most likely to break a script that
  // is not quoted properly.
  for (const auto& script : {compose_check_script("/a b/c.yaml", 3), compose_backup_script("/a'b/c.yaml", "p", 1),
                             compose_up_script("/x/c.yaml", "p"), compose_write_script("/a'b/c.yaml", 3)})
    EXPECT_TRUE(test::shell_syntax_ok(script)) << script;
}

// Runs the script under /bin/sh with `input` on its standard input; answers its exit status.
int run_sh(const std::string& script, const std::string& input) {
  // popen starts a shell of its own, so the script is quoted once and handed to a second sh. Mode
  // "w" makes the pipe the script's standard input; its error output is thrown away.
  FILE* pipe = popen(("sh -c " + text::shell_single_quote(script) + " 2>/dev/null").c_str(), "w");
  std::fwrite(input.data(), 1, input.size(), pipe);
  // pclose ends the input before it waits. A script that reads to the end of its input sees a
  // short text as finished, which is how the tests imitate a dropped connection.
  return WEXITSTATUS(pclose(pipe));
}

// A file that cannot be opened reads as an empty string, so a missing file has to be tested with
// fs::exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The check under dash with stand-ins: `docker` notes where it ran, its words and the text it was
// given, and answers "valid"; the temporary folder is one of the test's own.
TEST(DockerCompose, TheEngineChecksOnlyTheWholeText) {
  test::TempDir dir;
  const std::string bin = dir.path() + "/bin", full = dir.path() + "/full", tmp = dir.path() + "/tmp",
                    shop = dir.path() + "/shop", file = shop + "/compose.yaml";
  // The folder "gone", used by the last case, is left out on purpose.
  for (const auto& d : {bin, full, tmp, shop}) fs::create_directories(d);
  // Writes an executable shell script. The stream closes at the end of its statement, before the
  // permissions are set.
  auto tool = [](const std::string& at, const std::string& body) {
    std::ofstream(at) << "#!/bin/sh\n" << body;
    fs::permissions(at, fs::perms::owner_all);
  };
  // The words are `compose -f FILE ...`, so "$3" is the file to check. /bin/cat is called by its
  // full path because some cases put a false cat first on PATH.
  tool(bin + "/docker", "{ pwd; printf '%s\\n' \"$*\"; /bin/cat -- \"$3\"; } >\"$QN_SEEN\"\n");
  // A disk that fills after the first bytes, as GNU cat reports it; a copy that loses its output
  // and still exits 0; one that stops after a part without a word.
  tool(full + "/cat", "dd bs=1 count=10 2>/dev/null; echo 'cat: write error: No space left on device' >&2; exit 1\n");
  const std::string lost = dir.path() + "/lost", mute = dir.path() + "/mute";
  fs::create_directories(lost);
  fs::create_directories(mute);
  // Reads all its input, writes nothing and reports success, so the exit status alone cannot show
  // the loss.
  tool(lost + "/cat", "/bin/cat >/dev/null\n");
  // Passes on nine bytes and fails without a message, so there is no text that could tell the
  // reason.
  tool(mute + "/cat", "head -c 9; exit 1\n");
  const std::string text = "services:\n  web:\n    image: nginx\n    ports: [\"80:80\"]\n";
  std::ofstream(dir.path() + "/whole") << text;
  // The first 20 of the text's 55 bytes; the script is still told to expect 55.
  std::ofstream(dir.path() + "/cut") << text.substr(0, 20);
  const std::string seen = dir.path() + "/seen";
  struct Case {
    const char* what;
    std::string path, tmpdir, first_on_path, input;
    int status;
    std::string error, engine_saw, project_dir;
  };
  // Where the path is `full:bin`, cat comes from the first folder and docker from the second. The
  // texts for a full disk and for a missing folder name the cause, while a copy of the wrong
  // length gets one common message.
  const Case cases[] = {
      {"the whole text", file, tmp, bin, "whole", 0, "",
       shop + "\ncompose -f " + tmp + "/", shop},
      {"a file without a folder: the project folder is /", "compose.yaml", tmp, bin, "whole", 0, "",
       dir.path() + "\ncompose -f " + tmp + "/", "/"},
      {"a full temporary folder", file, tmp, full + ":" + bin, "whole", 1,
       "The file was not checked: the server's temporary folder " + tmp + " is full.\n", "", ""},
      {"a text cut short on the way", file, tmp, bin, "cut", 1, "The file was not checked: its copy in " + tmp + " is not whole.\n", "", ""},
      {"a copy that lost its output", file, tmp, lost + ":" + bin, "whole", 1, "The file was not checked: its copy in " + tmp + " is not whole.\n", "", ""},
      {"a copy that stopped without a word", file, tmp, mute + ":" + bin, "whole", 1, "The file was not checked: its copy in " + tmp + " is not whole.\n", "", ""},
      {"no temporary folder at all", file, dir.path() + "/gone", bin, "whole", 1,
       "The file was not checked: it could not be copied to the server's temporary folder " + dir.path() +
           "/gone (No such file or directory).\n",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the note of an earlier case would still be there and the fs::exists check would
    // answer for the wrong run.
    fs::remove(seen);
    // The length passed is that of the whole text in each case, even when the input is cut.
    const std::string script = compose_check_script(c.path, text.size());
    // The `cd` makes the relative input names work and is also the folder that docker reports when
    // the file has none. Error output is merged in and the status is printed behind it, so one
    // comparison covers the message, the status and the absence of other output.
    const std::string out = test::shell_output(
        "cd " + text::shell_single_quote(dir.path()) + " && QN_SEEN=" + text::shell_single_quote(seen) +
        " TMPDIR=" + text::shell_single_quote(c.tmpdir) + " PATH=" + text::shell_single_quote(c.first_on_path) +
        ":$PATH dash -c " + text::shell_single_quote(script) + " <" + c.input + " 2>&1; echo \"exit $?\"");
    EXPECT_EQ(out, c.error + "exit " + std::to_string(c.status) + "\n");
    if (c.engine_saw.empty()) {
      EXPECT_FALSE(fs::exists(seen));
    } else {
      const std::string saw = slurp(seen);
      // The temporary folder's own name is not known beforehand, so the note is compared in pieces
      // around it.
      EXPECT_TRUE(saw.starts_with(c.engine_saw)) << saw;
      // The engine is given a copy in a temporary folder. Without an explicit project directory,
      // Compose would resolve relative paths in the file against that folder and not against the
      // project's.
      EXPECT_NE(saw.find("/quarn-compose.yaml --project-directory " + c.project_dir + " config -q\n"),
                std::string::npos) << saw;
      EXPECT_TRUE(saw.ends_with("\n" + text)) << saw;
    }
    // The temporary folder is removed whatever the end.
    EXPECT_TRUE(!fs::exists(tmp) || fs::is_empty(tmp));
  }
}

TEST(DockerCompose, WriteReplacesTheFileOnlyWithTheWholeText) {
  // The blank in the folder name and the quote in the file name put the script's quoting to the
  // test; the process id keeps parallel runs apart.
  const fs::path dir = fs::temp_directory_path() / ("quarn compose-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "it's.yaml";
  std::ofstream(file) << "services: {}\n";
  // Mode 0640, which is checked again after the write: a replaced file must not fall back to
  // default permissions.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, mode);
  // Counts what lies in the folder. With one file expected, any other number means that the script
  // left a partial file behind.
  auto entries = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  const std::string text = "services:\n  web:\n    image: nginx\n";

  // A transfer cut short, as when the connection drops: the file stays as it was.
  EXPECT_EQ(run_sh(compose_write_script(file.string(), text.size()), text.substr(0, 12)), 1);
  // Only 12 bytes arrived while the script was told the full length, so it fails and the old
  // content stays.
  EXPECT_EQ(slurp(file), "services: {}\n");
  EXPECT_EQ(entries(), 1);

  EXPECT_EQ(run_sh(compose_write_script(file.string(), text.size()), text), 0);
  EXPECT_EQ(slurp(file), text);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, mode);
  EXPECT_EQ(entries(), 1);

  // A new file cut short is not made at all.
  EXPECT_EQ(run_sh(compose_write_script((dir / "new.yaml").string(), 4), "a:"), 1);
  EXPECT_FALSE(fs::exists(dir / "new.yaml"));

  // A file the login may write in a folder it may not: the text waits elsewhere.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  // "a: 1" is exactly the 4 bytes announced. The folder has no write permission here, so the write
  // cannot rely on making a file next to the target.
  EXPECT_EQ(run_sh(compose_write_script(file.string(), 4), "a: 1"), 0);
  EXPECT_EQ(slurp(file), "a: 1");
  // Write permission has to come back before remove_all, which could not delete the entries
  // otherwise. The checks in this test are all EXPECT, so a failed one does not skip this cleanup.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(entries(), 1);
  fs::remove_all(dir);
}

// A full backup folder: cp leaves an empty copy and fails, or a short one and says it worked. The
// copy goes and the script fails, so the save writes nothing; a whole copy is kept.
TEST(DockerCompose, BackupKeepsOnlyAWholeCopy) {
  test::TempDir scratch;
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "b");
  const std::string file = (dir / "compose.yaml").string();
  std::ofstream(file) << "services: {}\n";
  // A shell function named cp takes the place of the command. The script calls `cp -p SOURCE
  // COPY`, so $2 is the source and $3 the copy. The empty string leaves the real cp in use.
  for (const std::string_view cp : {"", "cp() { : > \"$3\"; return 1; }; ", "cp() { head -c 3 \"$2\" > \"$3\"; }; "}) {
    std::string script = std::string(cp) + compose_backup_script(file, "shop", 1);
    // Moves the fixed backup folder into the scratch folder, one occurrence at a time. The loop
    // ends because the new path does not contain the text that is searched for.
    for (std::size_t at; (at = script.find("/var/backups/quarn/compose")) != std::string::npos;)
      script.replace(at, std::string_view("/var/backups/quarn/compose").size(), (dir / "b").string());
    const int status = run_sh(script, "");
    if (cp.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(slurp(dir / "b/shop-1.yaml"), "services: {}\n");
      // The name is the same in each round, shop-1.yaml, so the good copy has to go before the
      // later rounds ask for an empty folder.
      fs::remove(dir / "b/shop-1.yaml");
    } else {
      EXPECT_EQ(status, 1) << cp;
      EXPECT_TRUE(fs::is_empty(dir / "b")) << "a copy that is not whole was kept: " << cp;
    }
  }
}

TEST(DockerCompose, MessagesNameTheFile) {
  // Captured from Compose 1.29.2 on the test host: both quotes stay around the file's name.
  const std::string v1 =
      "The Compose file '/tmp/tmp.Z1ifJg20kh/quarn-compose.yaml' is invalid because:\n"
      "Unsupported config option for services.web: 'bogus'\n";
  EXPECT_EQ(compose_error_text(v1, "/srv/shop/compose.yaml"),
            "The Compose file 'compose.yaml' is invalid because: Unsupported config option for services.web: 'bogus'");
  const std::pair<const char*, const char*> words[] = {
      {"/tmp/tmp.x/quarn-compose.yaml:", "compose.yaml:"},
      {"'/tmp/tmp.x/quarn-compose.yaml'", "'compose.yaml'"},
      {"\"/tmp/tmp.x/quarn-compose.yaml\":", "\"compose.yaml\":"},
      {"x/quarn-compose.yaml,x/quarn-compose.yaml", "compose.yaml,compose.yaml"},
      {"quarn-compose.yaml", "quarn-compose.yaml"},
      {"plain", "plain"},
  };
  for (const auto& [word, rewritten] : words) EXPECT_EQ(rewrite_compose_error_word(word, "compose.yaml"), rewritten) << word;
  EXPECT_EQ(compose_error_text("  services  must\tbe\u00a0a mapping \n", "compose.yaml"), "services must be a mapping");
  EXPECT_EQ(compose_error_text("in /t/quarn-compose.yaml", "compose.yaml"), "in compose.yaml");
}

TEST(DockerCompose, ProjectNames) {
  for (const char* good : {"shop", "0shop", "my_app-2"}) EXPECT_TRUE(is_compose_project_name(good)) << good;
  // Stricter than the container name rule: capitals and dots are refused, and the first character
  // must be a lower-case letter or a digit.
  for (const char* bad : {"", "Shop", "-shop", "_x", "../x", "a/b", "a b", "shop.1"})
    EXPECT_FALSE(is_compose_project_name(bad)) << bad;
}

TEST(DockerCompose, VerbsAndProjects) {
  auto doc = [](const char* text) { return json::to_document(Value::parse(text)); };
  auto up = compose_project_input_from_json(doc(R"x({"name":"shop","configFiles":["/srv/shop/compose.yaml","/srv/shop/compose.override.yaml"]})x"));
  ASSERT_TRUE(up);
  // Each file gets its own -f, in the order given. The order has to stay, because Compose lets
  // later files override earlier ones.
  EXPECT_EQ(compose_action_command(*up, ComposeVerb::up),
            "docker compose -p 'shop' -f '/srv/shop/compose.yaml' -f '/srv/shop/compose.override.yaml' up -d");
  // Without config files the command names the project alone.
  EXPECT_EQ(compose_action_command({"shop", {}}, ComposeVerb::stop), "docker compose -p 'shop' stop");
  EXPECT_EQ(compose_action_command({"it's", {}}, ComposeVerb::up), "docker compose -p 'it'\\''s' up -d");
  EXPECT_EQ(compose_action_title(ComposeVerb::restart, "shop"), "Compose restart: shop");
  // The reader also takes an array with the fields in order, name first and then the files. Such
  // an array must have both, as the next check shows.
  EXPECT_EQ(compose_project_input_from_json(doc(R"x(["shop",["/a"]])x"))->config_files, std::vector<std::string>{"/a"});
  EXPECT_EQ(compose_project_input_from_json(doc(R"x(["shop"])x")).error(), "invalid length 1, expected 2");
  EXPECT_EQ(compose_project_input_from_json(doc(R"x({"name":"shop"})x")).error(), "missing field `configFiles`");
  // Goes from the JSON string to the verb and back to its word, so the two tables have to agree on
  // each of the six verbs.
  for (const char* verb : {"up", "down", "restart", "pull", "stop", "start"})
    EXPECT_EQ(compose_verb_word(*compose_verb_from_json(doc((std::string("\"") + verb + "\"").c_str()))), verb);
  // Verbs are case-sensitive. Only the first 16 characters are compared, the fixed start of the
  // message, so the rest of its wording is left open.
  for (const char* bad : {"\"Up\"", "\"kill\""})
    EXPECT_EQ(compose_verb_from_json(doc(bad)).error().substr(0, 16), "unknown variant ") << bad;
}

}  // namespace
}  // namespace quarn::docker
