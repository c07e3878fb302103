// The php.ini settings form's rules: the normal form of values, the override file built from the
// current state and an edit, the keys that did not read back, the save answer and the ini paths
// that may be opened or written, and the write script run under dash on a scratch folder with a
// stand-in PHP. The read and write scripts also run on the test host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/modules/runtimes/php_settings.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

PhpIniSettings current(std::vector<std::string> lines, std::map<std::string, std::string> values = {}) {
  PhpIniSettings s;
  s.sapi = "fpm";
  s.override_lines = std::move(lines);
  s.values = std::move(values);
  return s;
}

TEST(PhpSettings, NormalFormAndRules) {
  for (auto [raw, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {" stderr ", "On"}, {"STDOUT", "On"}, {"1", "On"}, {"", "Off"}, {"off", "Off"}, {"2", "Off"}})
    EXPECT_EQ(php_ini_normalize("display_errors", raw), want) << raw;
  EXPECT_EQ(php_ini_normalize("date.timezone", "no value"), "");
  EXPECT_EQ(php_ini_normalize("memory_limit", " 128M\t"), "128M");
  EXPECT_EQ(php_ini_check("memory_limit", "1.5G"), "memory_limit: use a size such as 64M, 1G or -1");
  EXPECT_EQ(php_ini_check("max_input_vars", "-1"), "max_input_vars: use a whole number");
  EXPECT_EQ(php_ini_check("date.timezone", "Europe/Ber lin"), "date.timezone: use a name such as Europe/Berlin");
  EXPECT_EQ(php_ini_check("date.timezone", ""), "");
  EXPECT_EQ(php_ini_key_alternation(),
            "upload_max_filesize|post_max_size|memory_limit|max_execution_time|max_input_vars|display_errors|"
            "date\\.timezone|opcache\\.enable");
}

TEST(PhpSettings, OverrideFileKeepsForeignLinesAndWritesOnlyChanges) {
  // A missing file: the header, then the changed keys in key order.
  auto fresh = php_ini_build_override(current({}, {{"memory_limit", "128M"}, {"display_errors", "Off"}}),
                                      {{"memory_limit", "256M"}, {"display_errors", "Off"}, {"date.timezone", "UTC"},
                                       {"upload_max_filesize", "bad value"}, {"opcache.enable", "Off"}});
  // upload_max_filesize is unreported and has no line, but changed from empty: it is checked.
  EXPECT_EQ(fresh.error(), "upload_max_filesize: use a size such as 64M, 1G or -1");
  fresh = php_ini_build_override(current({" ", ""}, {{"memory_limit", "128M"}, {"upload_max_filesize", "2M"}}),
                                 {{"memory_limit", "256M"}, {"upload_max_filesize", "2M"}, {"date.timezone", "UTC"}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->text,
            "; Managed by Quarn. Values in this file override php.ini for the fpm SAPI.\n"
            "memory_limit = 256M\ndate.timezone = \"UTC\"\n");
  // Switches that PHP did not report count as Off, as do missing edits: nothing to write.
  EXPECT_EQ(fresh->written.count("display_errors"), 0u);
  EXPECT_EQ(fresh->written.count("upload_max_filesize"), 0u);
  // A key with a line is rewritten in place (its second line stays), a foreign line stays, an
  // emptied time zone loses its line and is not verified.
  auto edited = php_ini_build_override(
      current({"; mine", "  memory_limit= 64M", "x = 1", "memory_limit = 32M", "date.timezone = \"UTC\""},
              {{"memory_limit", "32M"}, {"date.timezone", "UTC"}, {"display_errors", "On"}, {"opcache.enable", "1"}}),
      {{"memory_limit", "32M"}, {"display_errors", "stderr"}, {"opcache.enable", "On"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->text, "; mine\nmemory_limit = 32M\nx = 1\nmemory_limit = 32M\n");
  EXPECT_EQ(edited->written, (std::map<std::string, std::string>{{"memory_limit", "32M"}}));
}

// Read by the script from Debian's php-fpm8.2 with an override file that holds a line of the
// user's own (tests/fixtures/capture_php.sh).
TEST(PhpSettings, CapturedReadOfDebiansFpmAndTheSaveBuiltFromIt) {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR) + "/runtimes/php_ini_fpm.txt");
  std::stringstream text;
  text << in.rdbuf();
  const auto read = parse_php_ini_output("fpm", text.str());
  EXPECT_EQ(read.loaded_file, "/etc/php/8.2/fpm/php.ini");
  EXPECT_EQ(read.scan_dir, "/etc/php/8.2/fpm/conf.d");
  EXPECT_EQ(read.override_file, php_override_file("8.2", "fpm"));
  EXPECT_EQ(read.values, (std::map<std::string, std::string>{
                             {"date.timezone", "UTC"}, {"display_errors", "Off"}, {"max_execution_time", "30"},
                             {"max_input_vars", "3000"}, {"memory_limit", "300M"}, {"opcache.enable", "On"},
                             {"post_max_size", "8M"}, {"upload_max_filesize", "2M"}}));
  ASSERT_EQ(read.override_lines.size(), 5u);
  EXPECT_EQ(read.override_lines[2], "");
  // The form sends every value back; only the changed one and the keys with lines are written.
  std::map<std::string, std::string> edit = read.values;
  edit["post_max_size"] = "64M";
  auto built = php_ini_build_override(read, edit);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->text,
            "; Managed by Quarn. Values in this file override php.ini for the fpm SAPI.\n"
            "memory_limit = 300M\n\n; mine\nmax_input_vars = 3000\npost_max_size = 64M\n");
  EXPECT_EQ(built->written, (std::map<std::string, std::string>{
                                {"max_input_vars", "3000"}, {"memory_limit", "300M"}, {"post_max_size", "64M"}}));
}

TEST(PhpSettings, ReadBackAnswerAndPaths) {
  const auto read = parse_php_ini_output(
      "cli",
      "INI|memory_limit => 256M => 256M\nINI|max_execution_time => 0 => 0\nINI|Loaded Configuration File => "
      "/etc/php/8.2/cli/php.ini\nINI|bad\nOVERRIDE|/etc/php/8.2/cli/conf.d/99-quarn.ini\nOVR|a\nOVR|\nEND|ok\n");
  EXPECT_EQ(read.loaded_file, "/etc/php/8.2/cli/php.ini");
  EXPECT_EQ(read.override_lines, (std::vector<std::string>{"a", ""}));
  const std::map<std::string, std::string> written{{"max_execution_time", "30"}, {"memory_limit", "512M"}, {"opcache.enable", "Off"}};
  EXPECT_EQ(php_ini_unconfirmed_keys("cli", written, read.values), (std::vector<std::string>{"memory_limit"}));
  EXPECT_EQ(php_ini_unconfirmed_keys("fpm", written, read.values),
            (std::vector<std::string>{"max_execution_time", "memory_limit"}));
  EXPECT_EQ(php_ini_save_result("8.2", "", {"memory_limit"}).message,
            "Saved, but memory_limit still reports a different value (set in a later ini file or a pool).");
  EXPECT_EQ(php_ini_save_result("8.2", "", {"a", "b"}).message,
            "Saved, but a, b still report a different value (set in a later ini file or a pool).");
  EXPECT_EQ(php_ini_save_result("8.2", "RELOADFAIL|php8.2-fpm\n", {"a"}).message, "Saved, but php8.2-fpm could not be reloaded.");
  const auto ok = php_ini_save_result("8.2", "RELOADED|php8.2-fpm\n", {});
  EXPECT_EQ(ok.message + " " + ok.level, "Settings saved and verified, FPM reloaded. ok");
  EXPECT_TRUE(php_ini_path_allowed("8.3", "/etc/php/8.3/fpm/php.ini"));
  for (const char* bad : {"/etc/php/8.3/fpm/../../../etc/passwd.ini", "/etc/php/8.2/fpm/php.ini", "/etc/php/8.3/fpm/my file.ini",
                          "/etc/php/8.3/fpm/pool.d/app.conf", "/etc/php/8.3/.ini2"})
    EXPECT_FALSE(php_ini_path_allowed("8.3", bad)) << bad;
}

std::string read_file(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The write script for a CLI ini file that is a link into a folder of its own, with the stand-in
// PHP and the backup folder moved into the scratch folder. The stand-in warns at start-up while
// an ini file of the folder holds a line "bad", as PHP does for a setting it cannot read.
TEST(PhpSettings, WriteScriptReplacesTheFileWholeOrNotAtAll) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const std::string conf = dir.path() + "/conf.d", mods = dir.path() + "/mods", php = dir.path() + "/php";
  fs::create_directories(conf);
  fs::create_directories(mods);
  std::ofstream(php) << "#!/bin/sh\n"
                        "[ \"$1\" = -i ] || exit 0\n"
                        "if cat " << mods << "/*.ini " << conf << "/*.ini 2>/dev/null | grep -q '^bad'; then echo 'PHP Warning:  bad setting' >&2; fi\n"
                        "echo 'memory_limit => 256M => 256M'\n";
  fs::permissions(php, fs::perms::owner_all);
  const std::string target = mods + "/x.ini", file = conf + "/20-x.ini";
  const auto run = [&](const std::string& text, std::size_t size, std::string_view copy = "") {
    std::string script = php_ini_write_script("8.3", "cli", file, size);
    if (!copy.empty()) {
      const std::string cp = "cp -p \"$F\" \"$bak\"";
      script.replace(script.find(cp), cp.size(), "stand_in_cp \"$F\" \"$bak\"");
      script = "stand_in_cp() { " + std::string(copy) + "; }\n" + script;
    }
    const std::string bin = "BIN=" + text::shell_single_quote("/usr/bin/php8.3");
    script.replace(script.find(bin), bin.size(), "BIN=" + text::shell_single_quote(php));
    script.replace(script.find("/var/backups/quarn"), 18, dir.path() + "/backups");
    std::ofstream(dir.path() + "/script") << script;
    std::ofstream(dir.path() + "/input") << text;
    FILE* pipe = popen(("dash " + dir.path() + "/script < " + dir.path() + "/input 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return std::pair{pclose(pipe), out};
  };
  const auto leftovers = [&] {
    int n = 0;
    for (const auto& folder : {conf, mods})
      for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string().find(".ini.") != std::string::npos;
    return n;
  };
  struct Case {
    std::string text;
    std::size_t extra;  // announced beyond what arrives: a transfer cut short
    bool saved;
    std::string says;
  };
  const Case cases[] = {
      {"memory_limit = 512M\n", 0, true, "BACKUP|"},
      {"memory_limit = 1G\nmax_input_vars = 5000\n", 7, false, "Could not write " + file},
      {"bad\n", 0, false, "PHP rejected the new configuration; the previous file was restored."},
  };
  for (const auto& c : cases) {
    std::ofstream(target) << "memory_limit = 128M\n";
    fs::permissions(target, fs::perms(0644));
    fs::remove(file);
    fs::create_symlink("../mods/x.ini", file);
    const auto [status, out] = run(c.text, c.text.size() + c.extra);
    EXPECT_EQ(status == 0, c.saved) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_TRUE(fs::is_symlink(file)) << c.text;
    EXPECT_EQ(read_file(target), c.saved ? c.text : "memory_limit = 128M\n") << out;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644)) << c.text;
    EXPECT_EQ(leftovers(), 0) << c.text;
  }
  // A full backup folder: an empty copy and a failed cp, or a short copy and a cp that says it
  // worked. Nothing is written and no broken copy is left among the backups.
  for (const std::string_view copy : {": > \"$2\"; false", "head -c 3 \"$1\" > \"$2\""}) {
    std::ofstream(target) << "memory_limit = 128M\n";
    const auto [status, out] = run("memory_limit = 512M\n", 20, copy);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("Could not back up " + file), std::string::npos) << out;
    EXPECT_EQ(read_file(target), "memory_limit = 128M\n") << out;
    std::string listed;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/backups/php"))
      if (fs::file_size(entry.path()) != 20) listed += entry.path().filename().string() + " ";
    EXPECT_EQ(listed, "") << "a copy that is not whole was kept";
  }
  // A file that did not exist before and is rejected is gone again.
  fs::remove(file);
  const auto [status, out] = run("bad\n", 4);
  EXPECT_NE(status, 0) << out;
  EXPECT_FALSE(fs::exists(file)) << out;
  EXPECT_EQ(leftovers(), 0);
}

}  // namespace
}  // namespace quarn::runtimes
