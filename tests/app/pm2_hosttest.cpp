// PM2 on the isolated test host, through the IPC commands: PM2 installed by the real npm from a
// stand-in registry, discovery for root, sudo and no-sudo logins, apps started for another owner
// in fork and cluster mode, the list, the actions, scaling, log follow, save, and boot start
// through the fixed systemd unit while a wrapper records that the owner's program never runs as
// root. npm and pm2 come from the npm registry once per build folder (the guest reaches no
// registry): npm is copied root-owned under /usr/local/lib/node_modules, pm2 is served to it by a
// stand-in registry on this machine's end of the link as one tarball with its dependencies
// bundled, and copied into the no-sudo user's nvm-shaped folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/app/stand_in_web.hpp"
#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

std::string stage_folder() {
  const std::string line = "sh " + ssh::shell_single_quote(test::require_env("QUARN_SOURCE_DIR") +
                                                          "/tests/support/pm2_stage.sh") +
                           " " + ssh::shell_single_quote(test::require_env("QUARN_BINARY_DIR"));
  std::string stage;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) stage += buffer;
    EXPECT_EQ(pclose(pipe), 0) << line;
  }
  return trimmed(stage);
}

// Copies a folder of this machine into the guest as root, through tar over ssh.
void copy_to_host(const std::string& from_parent, const std::string& name, const std::string& to) {
  const std::string line =
      "tar -C " + ssh::shell_single_quote(from_parent) + " -cf - " + ssh::shell_single_quote(name) +
      " | ssh -o BatchMode=yes -o UserKnownHostsFile=" +
      ssh::shell_single_quote(test::require_env("QUARN_TESTHOST_KNOWN_HOSTS")) + " -i " +
      ssh::shell_single_quote(test::require_env("QUARN_TESTHOST_KEY")) + " root@" +
      test::require_env("QUARN_TESTHOST_SSH_HOST") + " " +
      ssh::shell_single_quote("mkdir -p " + to + " && tar -C " + to + " -xf -");
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

const json* owner_entry(const json& discovery, const std::string& user) {
  for (const auto& o : discovery["owners"])
    if (o["user"] == user) return &o;
  return nullptr;
}

// The stand-in registry's folder on this machine, emptied.
std::filesystem::path registry_folder() {
  const std::filesystem::path registry =
      test::require_env("QUARN_BINARY_DIR") + "/pm2-registry-" + std::to_string(getpid());
  std::filesystem::remove_all(registry);
  return registry;
}

// The stand-in registry serves the staged pm2; npm's own configuration beside npm (copied to the
// host already) makes /usr/local its global folder and the stand-in its registry.
void configure_npm(const std::string& stage, const std::filesystem::path& registry, const std::string& url) {
  ASSERT_EQ(std::system(("python3 " + ssh::shell_single_quote(test::require_env("QUARN_SOURCE_DIR") +
                                                             "/tests/support/npm_stand_in_registry.py") +
                         " " + ssh::shell_single_quote(stage + "/lib/node_modules/pm2") + " " +
                         ssh::shell_single_quote(registry.string()) + " " + url)
                            .c_str()),
            0);
  host_run("set -e; chown -R root:root /usr/local/lib/node_modules/npm; "
           "ln -sf ../lib/node_modules/npm/bin/npm-cli.js /usr/local/bin/npm; "
           "ln -sf ../lib/node_modules/npm/bin/npx-cli.js /usr/local/bin/npx; "
           "printf 'prefix=/usr/local\\nregistry=" + url + "/\\nfund=false\\naudit=false\\nupdate-notifier=false\\n' "
           "> /usr/local/lib/node_modules/npm/npmrc");
}

json app_named(const json& list, const std::string& name) {
  for (const auto& a : list["grouped"])
    if (a["name"] == name) return a;
  return nullptr;
}

TEST(Pm2TestHost, DiscoveryAppsActionsLogsAndBootStart) {
  test::reset_testhost();
  const std::string stage = stage_folder();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string owner = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  const std::string home = "/home/" + owner;
  const std::string nvm_bin = home + "/.nvm/versions/node/v18.20.4/bin";
  const std::string key_user = test::require_env("QUARN_TESTHOST_KEY_USER");
  copy_to_host(stage + "/lib/node_modules", "npm", "/usr/local/lib/node_modules");
  const std::filesystem::path registry = registry_folder();
  test::StandInWeb site(registry, test::require_env("QUARN_TESTHOST_LINK_ADDR"), 21000 + getpid() % 1000);
  configure_npm(stage, registry, site.url);

  test::HostHarness h({test::testhost_server("root", "root"),
                       test::testhost_server("sudo", sudo_user),
                       test::testhost_server("nosudo", owner)});
  {
    SCOPED_TRACE("installation");
    json before = h.ok("pm2_discover", {{"id", "sudo"}});
    EXPECT_EQ(before["binaries"], json::array());
    EXPECT_TRUE(before["hasNode"]);
    // An npm whose folder another user can change is not run as root.
    host_run("chown " + key_user + " /usr/local/lib/node_modules/npm/bin");
    std::string task = h.ok("pm2_install", {{"id", "sudo"}});
    EXPECT_EQ(h.task_end(task), "failed");
    EXPECT_NE(h.task_log(task).find("/usr/local/lib/node_modules/npm/bin is not owned by root, so Quarn does not "
                                    "run this npm as root."),
              std::string::npos)
        << h.task_log(task);
    host_run("chown root /usr/local/lib/node_modules/npm/bin");
    task = h.ok("pm2_install", {{"id", "sudo"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    json after = h.ok("pm2_discover", {{"id", "sudo"}});
    ASSERT_FALSE(after["binaries"].empty()) << after;
    EXPECT_EQ(after["binaries"][0], json({{"user", ""}, {"path", "/usr/local/bin/pm2"}, {"version", "7.0.4"}}));
    // The global packages of Debian's node, listed by the npm on the PATH.
    const std::string globals = h.ok("rt_npm_globals", {{"id", "nosudo"}, {"binDir", "/usr/bin"}});
    EXPECT_NE(globals.find("npm@9.2.0"), std::string::npos) << globals;
    EXPECT_NE(globals.find("pm2@7.0.4"), std::string::npos) << globals;
  }
  // The owner's own PM2 is a wrapper that records who runs it, then runs the real program.
  host_run("set -e; "
           "d=" + home + "/.nvm/versions/node/v18.20.4; mkdir -p $d/bin $d/lib/node_modules; "
           "cp -a /usr/local/lib/node_modules/pm2 $d/lib/node_modules/; ln -sf /usr/bin/node $d/bin/node; "
           "printf '#!/bin/sh\\nid -u >> /tmp/pm2-runs\\nexec " + home +
           "/.nvm/versions/node/v18.20.4/lib/node_modules/pm2/bin/pm2 \"$@\"\\n' > $d/bin/pm2; "
           "chmod 0755 $d/bin/pm2; chown -R " + owner + ": " + home + "/.nvm; "
           ": > /tmp/pm2-runs; chmod 0666 /tmp/pm2-runs; "
           "mkdir -p /srv/pm2app; printf 'setInterval(() => console.log(\"quarn-pm2-tick\"), 300);\\n' > /srv/pm2app/tick.js; "
           "chmod -R a+rX /srv/pm2app");
  // The owner's PM2 folder exists once its PM2 has run.
  host_run("PATH=" + nvm_bin + ":$PATH pm2 ls >/dev/null 2>&1", owner);

  {
    SCOPED_TRACE("discovery");
    json root = h.ok("pm2_discover", {{"id", "root"}});
    EXPECT_EQ(root["me"], "root");
    EXPECT_TRUE(root["canSudo"]);
    EXPECT_TRUE(root["hasNode"]);
    ASSERT_FALSE(root["binaries"].empty());
    EXPECT_EQ(root["binaries"][0], json({{"user", ""}, {"path", "/usr/local/bin/pm2"}, {"version", "7.0.4"}}));
    ASSERT_TRUE(owner_entry(root, owner));
    ASSERT_TRUE(owner_entry(root, "root"));  // the login user is always an owner
    bool own_program = false;
    for (const auto& b : root["binariesFor"])
      own_program = own_program || (b[0] == owner && b[1] == nvm_bin + "/pm2");
    EXPECT_TRUE(own_program) << root["binariesFor"];
    json sudo = h.ok("pm2_discover", {{"id", "sudo"}});
    EXPECT_EQ(sudo["me"], sudo_user);  // the sudo caller, not root
    json nosudo = h.ok("pm2_discover", {{"id", "nosudo"}});
    EXPECT_FALSE(nosudo["canSudo"]);
    EXPECT_EQ(nosudo["defaultOwner"], owner);
    EXPECT_EQ(h.error("pm2_list", {{"id", "root"}, {"owner", "nobody-here"}}),
              "nobody-here has no PM2 folder on this server.");
  }

  {
    SCOPED_TRACE("start for another owner, list, actions");
    json fork = h.ok("pm2_start", {{"id", "root"}, {"owner", owner},
                                   {"request", {{"script", "/srv/pm2app/tick.js"}, {"name", "tick"},
                                                {"instances", 1}, {"cwd", "/srv/pm2app"}}}});
    EXPECT_EQ(h.task_end(fork), "completed");
    json cluster = h.ok("pm2_start", {{"id", "root"}, {"owner", owner},
                                      {"request", {{"script", "/srv/pm2app/tick.js"}, {"name", "web"},
                                                   {"instances", 2}, {"cwd", ""}}}});
    EXPECT_EQ(h.task_end(cluster), "completed");
    json list = h.ok("pm2_list", {{"id", "root"}, {"owner", owner}});
    EXPECT_EQ(list["apps"].size(), 3u) << list;
    EXPECT_EQ(app_named(list, "tick")["mode"], "fork");
    EXPECT_EQ(app_named(list, "web")["mode"], "cluster");
    EXPECT_EQ(app_named(list, "web")["instances"], 2);
    EXPECT_FALSE(list["bootEnabled"]);
    // The same list as the owner's own login.
    EXPECT_EQ(h.ok("pm2_list", {{"id", "nosudo"}, {"owner", owner}})["apps"].size(), 3u);

    EXPECT_TRUE(h.ok("pm2_action", {{"id", "root"}, {"owner", owner}, {"verb", "stop"}, {"name", "tick"}}).is_null());
    EXPECT_EQ(app_named(h.ok("pm2_list", {{"id", "root"}, {"owner", owner}}), "tick")["status"], "stopped");
    h.ok("pm2_action", {{"id", "root"}, {"owner", owner}, {"verb", "restart"}, {"name", "tick"}});
    h.ok("pm2_action", {{"id", "root"}, {"owner", owner}, {"verb", "flush"}, {"name", "tick"}});
    // The same owner's apps from the sudo login (through su as root) and from the owner's own.
    EXPECT_TRUE(h.ok("pm2_action", {{"id", "sudo"}, {"owner", owner}, {"verb", "restart"}, {"name", "tick"}}).is_null());
    EXPECT_TRUE(h.ok("pm2_action", {{"id", "nosudo"}, {"owner", owner}, {"verb", "reload"}, {"name", "web"}}).is_null());
    EXPECT_TRUE(test::wait_until([&] {
      return app_named(h.ok("pm2_list", {{"id", "sudo"}, {"owner", owner}}), "tick")["status"] == "online";
    }));
    h.ok("pm2_scale", {{"id", "root"}, {"owner", owner}, {"name", "web"}, {"instances", 3}});
    EXPECT_EQ(app_named(h.ok("pm2_list", {{"id", "root"}, {"owner", owner}}), "web")["instances"], 3);
    EXPECT_EQ(h.error("pm2_action", {{"id", "root"}, {"owner", owner}, {"verb", "kill"}, {"name", "tick"}}),
              "Unknown action.");
    EXPECT_NE(h.error("pm2_action", {{"id", "root"}, {"owner", owner}, {"verb", "stop"}, {"name", "missing-app"}}),
              "");
  }

  {
    SCOPED_TRACE("log follow");
    json list = h.ok("pm2_list", {{"id", "root"}, {"owner", owner}});
    const std::string log = app_named(list, "tick")["outLog"];
    ASSERT_EQ(log.rfind(home + "/.pm2/logs/", 0), 0u) << log;
    const std::uint64_t channel = 81;
    json stream = h.ok("pm2_log_follow", {{"id", "root"}, {"owner", owner}, {"path", log},
                                          {"onEvent", {{"$channel", channel}}}});
    ASSERT_TRUE(stream.is_string());
    EXPECT_TRUE(test::wait_until([&] {
      for (const auto& m : h.messages(channel))
        if (m["event"] == "lines" && m["data"].dump().find("quarn-pm2-tick") != std::string::npos)
          return true;
      return false;
    }));
    h.ok("stream_stop", {{"id", stream}});
    EXPECT_TRUE(test::wait_until([&] {
      auto all = h.messages(channel);
      return !all.empty() && all.back()["event"] == "exit";
    }));
  }

  {
    SCOPED_TRACE("save and boot start");
    EXPECT_EQ(h.task_end(h.ok("pm2_save", {{"id", "root"}, {"owner", owner}})), "completed");
    EXPECT_EQ(h.task_end(h.ok("pm2_enable_boot", {{"id", "root"}, {"owner", owner}})), "completed");
    EXPECT_TRUE(h.ok("pm2_list", {{"id", "root"}, {"owner", owner}})["bootEnabled"]);
    const std::string unit = host_run("cat /etc/systemd/system/pm2-" + owner + ".service");
    EXPECT_NE(unit.find("User=" + owner + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=" + nvm_bin + "/pm2 resurrect\n"), std::string::npos) << unit;
    host_run("PATH=" + nvm_bin + ":$PATH pm2 kill >/dev/null 2>&1", owner);
    EXPECT_EQ(trimmed(host_run("pgrep -u " + owner + " -f 'PM2 v' || echo none")), "none");
    host_run("systemctl start pm2-" + owner);
    EXPECT_TRUE(test::wait_until([&] {
      return h.ok("pm2_list", {{"id", "nosudo"}, {"owner", owner}})["apps"].size() == 4u;
    }, std::chrono::seconds(60)));
    // Whatever ran the owner's program, it never ran as root.
    const std::string runs = host_run("cat /tmp/pm2-runs");
    EXPECT_FALSE(runs.empty());
    EXPECT_EQ(runs.find("\n0\n"), std::string::npos) << runs;
    EXPECT_NE(runs.rfind("0\n", 0), 0u) << runs;
    host_run("systemctl stop pm2-" + owner + " || true");
  }
  site.stop();
  std::filesystem::remove_all(registry);
}

// Apps that an owner names in an ecosystem file with the texts a name can hold, and apps the page
// starts under names that begin with "-", listed and acted on through a sudo login: each listed
// whole beside a plain app as it was, each stopped (one also scaled, one's log flushed) alone by
// its name, whatever pm2 would make of the name ("all", another app's id, a pattern, an option),
// a name with a control character refused with its sentence, nothing a name holds run.
TEST(Pm2TestHost, HostileAppNames) {
  test::reset_testhost();
  const std::string stage = stage_folder();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string owner = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  copy_to_host(stage + "/lib/node_modules", "npm", "/usr/local/lib/node_modules");
  const std::filesystem::path registry = registry_folder();
  test::StandInWeb site(registry, test::require_env("QUARN_TESTHOST_LINK_ADDR"), 21000 + getpid() % 1000);
  configure_npm(stage, registry, site.url);
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  ASSERT_EQ(h.task_end(h.ok("pm2_install", {{"id", "sudo"}})), "completed");

  const std::string ran = "/tmp/quarn-hostile-ran";
  const std::vector<std::string> refused = {"a\nb", "t\tab", "c\rQUARN_SPLIT"};
  std::vector<std::string> names = {
      "\\n\\0101", "p|ipe", "-lead", "--lead", "q'u\"d", "$(touch " + ran + ")", "`touch " + ran + "`",
      "@@END", "QUARN_SPLIT", "x]}[{\"", "all", "/p.*/", "x\xF0\x9F\x90\x8D", std::string(240, 'n')};
  json apps = json::array({{{"name", "plain"}, {"script", "/srv/pm2app/tick.js"}}});
  for (const auto& name : refused) apps.push_back({{"name", name}, {"script", "/srv/pm2app/tick.js"}});
  for (const auto& name : names) apps.push_back({{"name", name}, {"script", "/srv/pm2app/tick.js"}});
  const std::string eco = json({{"apps", apps}}).dump();
  host_run("set -e; mkdir -p /srv/pm2app; printf 'setInterval(() => {}, 1000);\\n' > /srv/pm2app/tick.js; "
           "printf '%s' " + ssh::shell_single_quote(eco) + " > /srv/pm2app/eco.json; chmod -R a+rX /srv/pm2app");
  host_run("cd /srv/pm2app && pm2 start eco.json >/dev/null 2>&1", owner);

  const auto statuses = [&] {
    std::map<std::string, std::string> out;
    const json list = h.ok("pm2_list", {{"id", "sudo"}, {"owner", owner}});
    for (const auto& a : list["apps"]) out[a["name"].get<std::string>()] += a["status"].get<std::string>();
    return out;
  };
  // The page's own start of names an option would take.
  for (const std::string name : {"-s", "--started"})
    EXPECT_EQ(h.task_end(h.ok("pm2_start", {{"id", "sudo"}, {"owner", owner},
                                            {"request", {{"script", "/srv/pm2app/tick.js"}, {"name", name},
                                                         {"instances", 1}, {"cwd", ""}}}})),
              "completed")
        << name;
  names.insert(names.end(), {"-s", "--started"});
  std::map<std::string, std::string> expected = {{"plain", "online"}};
  for (const auto& name : refused) expected[name] = "online";
  for (const auto& name : names) expected[name] = "online";
  ASSERT_TRUE(test::wait_until([&] { return statuses() == expected; }, std::chrono::seconds(60))) << json(statuses());

  // Scaled by its name, "p|ipe" runs twice.
  h.ok("pm2_scale", {{"id", "sudo"}, {"owner", owner}, {"name", "p|ipe"}, {"instances", 2}});
  expected["p|ipe"] = "onlineonline";
  EXPECT_TRUE(test::wait_until([&] { return statuses() == expected; }, std::chrono::seconds(60))) << json(statuses());
  // A flush empties the log of "-lead" alone.
  std::map<std::string, std::string> logs;
  const json grouped = h.ok("pm2_list", {{"id", "sudo"}, {"owner", owner}})["grouped"];
  for (const auto& a : grouped) logs[a["name"].get<std::string>()] = a["outLog"].get<std::string>();
  for (const std::string name : {"-lead", "plain"}) {
    ASSERT_FALSE(logs[name].empty()) << grouped;
    host_run("printf 'kept\\n' >> " + ssh::shell_single_quote(logs[name]), owner);
  }
  h.ok("pm2_action", {{"id", "sudo"}, {"owner", owner}, {"verb", "flush"}, {"name", "-lead"}});
  EXPECT_EQ(host_run("cat " + ssh::shell_single_quote(logs["-lead"])), "");
  EXPECT_EQ(host_run("cat " + ssh::shell_single_quote(logs["plain"])), "kept\n");
  EXPECT_EQ(h.error("pm2_action", {{"id", "sudo"}, {"owner", owner}, {"verb", "stop"}, {"name", "missing"}}),
            "PM2 has no app named missing.");

  for (const auto& name : refused)
    EXPECT_EQ(h.error("pm2_action", {{"id", "sudo"}, {"owner", owner}, {"verb", "stop"}, {"name", name}}),
              "Invalid app name.")
        << name;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(h.ok("pm2_action", {{"id", "sudo"}, {"owner", owner}, {"verb", "stop"}, {"name", name}}).is_null());
    expected[name] = name == "p|ipe" ? "stoppedstopped" : "stopped";
    EXPECT_EQ(statuses(), expected);
  }
  EXPECT_EQ(trimmed(host_run("ls " + ran + " 2>/dev/null; true")), "");
  host_run("pm2 kill >/dev/null 2>&1", owner);
  site.stop();
  std::filesystem::remove_all(registry);
}

}  // namespace
}  // namespace quarn
