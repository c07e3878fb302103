#include "core/modules/databases/redis.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

namespace fs = std::filesystem;

// popen gives a pipe in one direction only. Here it carries the script's input, so the output goes
// to a file that is read afterwards.
std::string run_sh(const std::string& script, const std::string& input = "") {
  auto path = fs::temp_directory_path() / ("quarn-redis-" + std::to_string(::getpid()) + ".sh");
  std::ofstream(path) << script;
  auto out_path = path.string() + ".out";
  FILE* pipe = popen(("sh " + path.string() + " > " + out_path + " 2>&1; echo \"EXIT $?\" >> " + out_path).c_str(), "w");
  std::fwrite(input.data(), 1, input.size(), pipe);
  // Closing the pipe gives the script its end of input and waits for the shell, so the output file
  // is complete, status line included, before it is read.
  pclose(pipe);
  std::ifstream in(out_path);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  fs::remove(out_path);
  return out;
}

TEST(DbRedis, InfoReadFromRedisSeven) {
  auto info = parse_redis_info(test::read_fixture("databases/redis7_info.txt"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "7.0.15");
  EXPECT_EQ(info->role, "master");
  EXPECT_EQ(info->mode, "standalone");
  EXPECT_GT(info->used_memory, 0);
  EXPECT_EQ(info->dir, "/var/lib/redis");
  EXPECT_EQ(info->db_filename, "dump.rdb");
  EXPECT_EQ(info->keyspace.size(), 2u);
  EXPECT_EQ(info->total_keys, 13u);
  auto valkey = parse_redis_info(test::read_fixture("databases/valkey_info.txt"));
  ASSERT_TRUE(valkey);
  EXPECT_EQ(valkey->role, "master");
}

TEST(DbRedis, InfoFieldForms) {
  // A connection error holds no status fields, so there is no result at all rather than one full
  // of zeros.
  EXPECT_FALSE(parse_redis_info("Could not connect to Redis at 127.0.0.1:6379: Connection refused\n"));
  // The text mixes CRLF and plain line endings and holds odd values: a save time of 0 means no
  // save, an uptime of -5 reads as 0, and "+3" as 3. The dbx line and the one with the oversized
  // index are skipped, so the total is 12 + 1 = 13 keys.
  auto info = parse_redis_info(
      "# Server\r\nredis_version:7.0.15\r\nused_memory:1048576\r\nmaxmemory:0\r\nrdb_last_save_time:0\r\n"
      "rdb_last_bgsave_status:err\r\nuptime_in_seconds:-5\r\nconnected_clients:+3\r\n"
      "db0:keys=12,expires=3,avg_ttl=0\r\ndb5:keys=1,expires=0,avg_ttl=0\r\ndbx:keys=1\r\ndb99999999999:keys=4\r\n"
      "# QuarnConfig\ncfg_dir:\ncfg_dbfilename:dump.rdb\ncfg_maxmemory:0\n");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->used_memory, 1048576);
  EXPECT_EQ(info->max_memory, 0);
  EXPECT_FALSE(info->last_save);
  EXPECT_FALSE(info->last_save_ok);
  EXPECT_EQ(info->uptime_seconds, 0u);
  EXPECT_EQ(info->connected_clients, 3u);
  ASSERT_EQ(info->keyspace.size(), 2u);
  EXPECT_EQ(info->keyspace[1].db, 5u);
  EXPECT_EQ(info->total_keys, 13u);
  EXPECT_EQ(info->dir, "");
  EXPECT_NE(json::write(redis_info_to_json(*info), json::Layout::Compact).find("\"lastSave\":null"), std::string::npos);
  // A missing save status counts as a good one; only a reported failure such as "err" turns it
  // off.
  EXPECT_TRUE(parse_redis_info("redis_version:7\n")->last_save_ok);
}

// The prelude against a stand-in client that prints what it was given.
TEST(DbRedis, PreludeReadsTheFile) {
  auto dir = fs::temp_directory_path() / ("quarn-redis-conf-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  // The password is printed from the REDISCLI_AUTH variable and the arguments separately, so the
  // test sees that it does not appear on the command line.
  std::ofstream(dir / "bin" / "redis-cli") << "#!/bin/sh\necho \"auth=${REDISCLI_AUTH:-none} $*\"\n";
  fs::permissions(dir / "bin" / "redis-cli", fs::perms::owner_all);
  struct Case {
    std::string conf;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"port 6390\nrequirepass \"s3cret-pw\"\n", "auth=s3cret-pw -h 127.0.0.1 -p 6390 --no-auth-warning ping"},
      {"requirepass 's3cret'\nbind 10.0.0.5 -::1\n", "auth=s3cret -h 10.0.0.5 -p 6379 --no-auth-warning ping"},
      {"bind 127.0.0.1 10.0.0.5\nport\n", "auth=none -h 127.0.0.1 -p 6379 ping"},
      {"bind -10.0.0.5\nREQUIREPASS\n", "auth=none -h 10.0.0.5 -p 6379 ping"},
      {"bind * -::*\n# requirepass commented\n", "auth=none -h 127.0.0.1 -p 6379 ping"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "redis.conf") << c.conf;
    DbEngineRecord record = empty_engine_record(DbServerEngine::redis);
    record.config_files = {(dir / "redis.conf").string()};
    std::string text = redis_admin_command_text(record, {"ping"});
    auto out = run_sh("PATH=" + (dir / "bin").string() + ":$PATH\n" + text);
    EXPECT_EQ(out, c.want + "\nEXIT 0\n") << c.conf;
  }
  fs::remove_all(dir);
}

// A folder for a settings script run, with a systemctl that only says what it was asked.
fs::path settings_folder(const std::string& name) {
  auto dir = fs::temp_directory_path() / (name + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "systemctl") << "#!/bin/sh\necho \"restarted $*\"\n";
  fs::permissions(dir / "bin" / "systemctl", fs::perms::owner_all);
  return dir;
}

TEST(DbRedis, SettingsScriptRewritesTheDirectives) {
  const auto dir = settings_folder("quarn-redis-set-");
  const auto conf = dir / "redis.conf";
  // Two active password lines, one in mixed case, and a commented example: directives are matched
  // without regard to case, but comments have to survive.
  std::ofstream(conf) << "bind 127.0.0.1\nrequirepass old1\n# requirepass example\nmaxmemory 1gb\nRequirePass old2\n";
  // The script text holds no new values, since they come on standard input, so the same text
  // serves both runs below.
  const std::string script = "PATH=" + (dir / "bin").string() + ":$PATH\n" +
                             redis_settings_script(conf.string(), "redis-server", "systemd");
  auto out = run_sh(script, redis_settings_input({RedisPasswordMode::set, "n3w-Passw0rd"}, "512mb", ""));
  EXPECT_NE(out.find("QUARN_BAK=" + conf.string() + ".quarn-bak-"), std::string::npos) << out;
  EXPECT_NE(out.find("restarted restart redis-server"), std::string::npos) << out;
  std::ifstream in(conf);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both old password lines and the old maxmemory are gone, and the new lines are added at the
  // end.
  EXPECT_EQ(text, "bind 127.0.0.1\n# requirepass example\nrequirepass n3w-Passw0rd\nmaxmemory 512mb\n");
  // Clearing drops the password line without adding one, the empty size leaves maxmemory at 512mb,
  // and the policy is appended.
  run_sh(script, redis_settings_input({RedisPasswordMode::clear, ""}, "", "allkeys-lru"));
  std::ifstream again(conf);
  text.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "bind 127.0.0.1\n# requirepass example\nmaxmemory 512mb\nmaxmemory-policy allkeys-lru\n");
  // The position found equals the script's length minus that of the searched text, so the restart
  // and "exit 0" must be the very end.
  EXPECT_EQ(redis_settings_script("/c", "valkey", "openrc").find("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'valkey' restart 2>&1\nexit 0"),
            redis_settings_script("/c", "valkey", "openrc").size() - std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'valkey' restart 2>&1\nexit 0").size());
  fs::remove_all(dir);
}

// The new password line cannot be appended (as on a full disk): the file keeps its old password,
// nothing is restarted, and the script says the file was not written.
TEST(DbRedis, SettingsScriptKeepsTheFileWhenADirectiveCannotBeWritten) {
  const auto dir = settings_folder("quarn-redis-full-");
  const auto conf = dir / "redis.conf";
  const std::string before = "bind 127.0.0.1\nrequirepass old-Passw0rd\n";
  std::ofstream(conf) << before;
  // The shell's own printf, failing for the password line alone.
  const std::string failing_append =
      "printf() { case \"$1\" in requirepass*) return 1;; esac; command printf \"$@\"; }\n";
  // The function is defined ahead of the script in the same shell, so it replaces printf there.
  // The failure is triggered only if the script writes the line with a printf whose first argument
  // starts with requirepass.
  const std::string script = "PATH=" + (dir / "bin").string() + ":$PATH\n" + failing_append +
                             redis_settings_script(conf.string(), "redis-server", "systemd");
  auto out = run_sh(script, redis_settings_input({RedisPasswordMode::set, "n3w-Passw0rd"}, "", ""));
  EXPECT_NE(out.find("Could not write " + conf.string()), std::string::npos) << out;
  EXPECT_EQ(out.find("restarted"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("EXIT 1\n")) << out;
  std::ifstream in(conf);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);
  // Counts files named after the config, leaving out backups, which may stay. A leftover working
  // copy would be found here.
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("redis.conf.") &&
        e.path().filename().string().find(".quarn-bak-") == std::string::npos)
      ++left;
  EXPECT_EQ(left, 0u) << "temporary copy left beside the file";
  fs::remove_all(dir);
}

// The file counts as rewritten once the script named its backup, also when the run was cut off
// afterwards in a restart that outlived the time limit.
TEST(DbRedis, SettingsRunOutcome) {
  const std::string bak = "/etc/redis/redis.conf.quarn-bak-20261218-150000-42";
  struct Case {
    ssh::ExecOutput run;
    std::expected<std::string, std::string> want;
  };
  // The second row has status -1 but still succeeds, because the backup was named before the time
  // ran out. Without a backup line, the reason comes from standard output or, when that is empty,
  // from the error text. A relative path is not accepted as a backup even with status 0.
  const std::vector<Case> cases = {
      {{"QUARN_BAK=" + bak + "\n", "", 0}, bak},
      {{"QUARN_BAK=" + bak + "\n", "Timed out after 60s", -1}, bak},
      {{"Could not back up /etc/redis/redis.conf\n", "", 1},
       std::unexpected("The config was not changed: Could not back up /etc/redis/redis.conf")},
      {{"", "Timed out after 60s", -1}, std::unexpected("The config was not changed: Timed out after 60s")},
      {{"QUARN_BAK=relative.quarn-bak-1\n", "", 0}, std::unexpected("The config was not changed: ")},
  };
  for (const auto& c : cases) EXPECT_EQ(redis_settings_backup(c.run), c.want) << c.run.stdout_text << c.run.stderr_text;
}

TEST(DbRedis, Checks) {
  EXPECT_EQ(redis_password_problem(""), "Enter a password.");
  // Length is checked before characters: these seven characters include spaces but get the length
  // message, while the nine in the next line get the character message.
  EXPECT_EQ(redis_password_problem("a b c d"), "Use at least 8 characters; Redis passwords can be guessed very quickly.");
  EXPECT_EQ(redis_password_problem("abcdefg h"), "Use printable ASCII without spaces, quotes, backslashes or #.");
  EXPECT_EQ(redis_password_problem("abcdefg#"), "Use printable ASCII without spaces, quotes, backslashes or #.");
  EXPECT_EQ(redis_password_problem("abcdéfgh"), "Use printable ASCII without spaces, quotes, backslashes or #.");
  EXPECT_FALSE(redis_password_problem("abcdefgh"));
  for (auto good : {"0", "256mb", "1GB", "512k", "100"}) EXPECT_TRUE(check_redis_size(good)) << good;
  for (auto bad : {"1.5gb", "512 mb", "-1", "", "mb", "1tb"}) EXPECT_FALSE(check_redis_size(bad)) << bad;
  EXPECT_TRUE(is_redis_policy("allkeys-lru"));
  EXPECT_FALSE(is_redis_policy("allkeys-lru "));
  EXPECT_FALSE(is_redis_policy("ALLKEYS-LRU"));
  // Surrounding whitespace and letter case are ignored in a reply, but a nonzero status fails even
  // when the text matches.
  EXPECT_TRUE(redis_reply_matches("  background saving STARTED \n", 0, "Background saving started"));
  EXPECT_FALSE(redis_reply_matches("OK", 1, "OK"));
  auto decode = [](const char* text) { return decode_redis_password_change(json::to_document(nlohmann::json::parse(text))); };
  EXPECT_EQ(decode(R"({"kind":"set","value":"x"})")->value, "x");
  // A change that carries no value may also come as an array holding just its name, while "set"
  // without a value is refused.
  EXPECT_EQ(decode(R"(["clear"])")->mode, RedisPasswordMode::clear);
  EXPECT_FALSE(decode(R"({"kind":"set"})"));
  EXPECT_FALSE(decode(R"({"kind":"drop"})"));
  // Four lines are sent, with blank ones for what stays unchanged. When the password is kept, a
  // value passed along with it must not reach the script.
  EXPECT_EQ(redis_settings_input({RedisPasswordMode::keep, "ignored"}, "", ""), "keep\n\n\n\n");
}

}  // namespace
}  // namespace quarn::databases
