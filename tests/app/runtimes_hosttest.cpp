// The runtime scan and the vendors' release lists on the isolated test host, through the IPC
// commands: Debian's node and php8.2 for root, a sudo and a no-sudo login, another user's nvm node
// listed from its path and never run, and the release lists fetched by the guest's curl from a
// stand-in web server on this machine's end of the link (the guest reaches nothing else).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

const json* install(const json& scan, const std::string& id) {
  for (const auto& i : scan["installs"])
    if (i["id"] == id) return &i;
  return nullptr;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A plain web server on the link address serving a folder, for as long as it lives.
struct StandIn {
  StandIn(const std::filesystem::path& root, const std::string& address, int port) {
    pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(), "--bind",
             address.c_str(), "--directory", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    url = "http://" + address + ":" + std::to_string(port);
    test::wait_until([&] {
      const std::string probe = "curl -fs -o /dev/null " + url + "/ready";
      return std::system(probe.c_str()) == 0;
    });
  }
  ~StandIn() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  pid_t pid = -1;
  std::string url;
};

TEST(RuntimesTestHost, ScanForThreeLoginsAndReleaseLists) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string nosudo_user = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  const std::string other = test::require_env("QUARN_TESTHOST_KEY_USER");
  // Another user's nvm node: a program that would leave a marker if anyone ran it.
  const std::string other_node = "/home/" + other + "/.nvm/versions/node/v18.19.0/bin/node";
  host_run("set -e; d=$(dirname " + other_node + "); mkdir -p $d; "
           "printf '#!/bin/sh\\ntouch /tmp/quarn-other-node-ran\\necho v18.19.0\\n' > " + other_node +
           "; chmod 0755 " + other_node + "; chown -R " + other + ": /home/" + other + "/.nvm; "
           "chmod 0777 /tmp; rm -f /tmp/quarn-other-node-ran");
  // Sessions read /etc/default/locale: apt then prints its field names in German.
  host_run("sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen && locale-gen >/dev/null 2>&1; "
           "echo LANG=de_DE.UTF-8 > /etc/default/locale");

  const std::filesystem::path root = test::require_env("QUARN_BINARY_DIR") + "/runtimes-stand-in-" +
                                     std::to_string(getpid());
  std::filesystem::remove_all(root);
  write_file(root / "ready", "ok\n");
  write_file(root / "dist/index.json",
             R"([{"version":"v22.11.0","files":["linux-x64"],"lts":"Jod"},)"
             R"({"version":"v21.7.3","files":["linux-arm64"],"lts":false},)"
             R"({"version":"v20.18.0","files":["linux-x64","linux-arm64"],"lts":"Iron"}])");
  write_file(root / "dl/index.html", R"([{"version": "go1.22.5"}, {"version": "go1.21.12"}, {"version": "go1.23rc1"}])");
  // No GitHub release list: the Bun list falls back to the npm registry's document.
  write_file(root / "npm/bun", R"({"versions":{"1.1.34":{"version":"1.1.34"},"1.0.36":{"version":"1.0.36"}}})");
  const std::string link = test::require_env("QUARN_TESTHOST_LINK_ADDR");
  StandIn stand_in(root, link, 18000 + getpid() % 1000);
  setenv("QUARN_NODEJS_URL", stand_in.url.c_str(), 1);
  setenv("QUARN_GO_URL", stand_in.url.c_str(), 1);
  setenv("QUARN_GITHUB_API_URL", (stand_in.url + "/github").c_str(), 1);
  setenv("QUARN_NPM_REGISTRY_URL", (stand_in.url + "/npm").c_str(), 1);

  test::HostHarness h({test::testhost_server("root", "root"),
                       test::testhost_server("sudo", sudo_user),
                       test::testhost_server("nosudo", nosudo_user)});
  {
    SCOPED_TRACE("scan");
    for (const char* id : {"root", "sudo", "nosudo"}) {
      SCOPED_TRACE(id);
      json scan = h.ok("rt_scan", {{"id", id}});
      EXPECT_TRUE(scan["complete"]);
      EXPECT_EQ(scan["canSudo"], std::string(id) != "nosudo");
      EXPECT_EQ(scan["host"]["packageManager"], "apt-get");
      EXPECT_EQ(scan["arch"]["node"], "x64");
      const json* node = install(scan, "node:/usr/bin/node");
      ASSERT_TRUE(node) << scan["installs"];
      EXPECT_EQ((*node)["version"], "18.20.4");
      EXPECT_EQ((*node)["origin"]["package"], "nodejs");
      const json* php = install(scan, "php:/usr/bin/php8.2");
      ASSERT_TRUE(php) << scan["installs"];
      EXPECT_EQ((*php)["origin"]["label"], "System package (php8.2-cli)");
      EXPECT_EQ(scan["systemDefault"]["php"]["realPath"], "/usr/bin/php8.2");
      const json* theirs = install(scan, "node:" + other_node);
      ASSERT_TRUE(theirs) << scan["installs"];
      EXPECT_EQ((*theirs)["version"], "18.19.0");
      EXPECT_EQ((*theirs)["origin"]["label"], "nvm (" + other + ")");
    }
    // Another user's node is not run for its npm packages either.
    const std::string other_bin = other_node.substr(0, other_node.rfind('/'));
    EXPECT_EQ(trimmed(h.ok("rt_npm_globals", {{"id", "root"}, {"binDir", other_bin}})),
              "This Node.js belongs to another user, so Quarn does not run it.");
    EXPECT_EQ(h.error("rt_npm_globals", {{"id", "root"}, {"binDir", other_bin + "/../.."}}),
              "Invalid folder.");
    EXPECT_NE(h.ok("rt_npm_globals", {{"id", "root"}, {"binDir", "/usr/bin"}}).get<std::string>().find("npm"),
              std::string::npos);  // Debian's node without npm: the shell's own message
    EXPECT_EQ(trimmed(host_run("ls /tmp/quarn-other-node-ran 2>/dev/null || echo never")), "never");
  }
  {
    SCOPED_TRACE("available versions");
    json node = h.ok("rt_available", {{"id", "nosudo"}, {"kind", "node"}, {"arch", "arm64"}});
    EXPECT_EQ(node["versions"], json({"21.7.3", "20.18.0"}));
    json all = h.ok("rt_available", {{"id", "nosudo"}, {"kind", "node"}, {"arch", nullptr}});
    EXPECT_EQ(all["lines"], json::array({json::array({"22", "Node.js 22 LTS (Jod)"}),
                                         json::array({"20", "Node.js 20 LTS (Iron)"})}));
    EXPECT_EQ(h.ok("rt_available", {{"id", "nosudo"}, {"kind", "go"}})["versions"],
              json({"1.22.5", "1.21.12"}));
    EXPECT_EQ(h.ok("rt_available", {{"id", "nosudo"}, {"kind", "bun"}})["versions"],
              json({"1.1.34", "1.0.36"}));
    EXPECT_NE(h.error("rt_available", {{"id", "nosudo"}, {"kind", "php"}}), "");
    stand_in.stop();
    const std::string down = h.error("rt_available", {{"id", "nosudo"}, {"kind", "node"}});
    EXPECT_EQ(down.rfind("Could not fetch the Node.js release list on the server: ", 0), 0u) << down;
  }
  {
    SCOPED_TRACE("PHP overview under a German locale");
    EXPECT_NE(host_run("apt-cache policy php8.2-cli", nosudo_user).find("Installationskandidat"),
              std::string::npos);
    json php = h.ok("rt_php_overview", {{"id", "nosudo"}});
    ASSERT_EQ(php["lines"].size(), 1u) << php;
    EXPECT_EQ(php["lines"][0]["line"], "8.2");
    EXPECT_FALSE(php["lines"][0]["candidate"].get<std::string>().empty()) << php;
    EXPECT_EQ(php["lines"][0]["candidate"], php["lines"][0]["pkgVersion"]);
    EXPECT_TRUE(php["lines"][0]["hasFpm"]);
    EXPECT_EQ(php["availableLines"][0][0], "8.2");
    EXPECT_EQ(php["alternative"], "/usr/bin/php.default");
  }
  {
    SCOPED_TRACE("nvm through a stand-in");
    // nvm is neither in Debian nor reachable from the guest: a stand-in keeps the versions and
    // the default alias where nvm does.
    constexpr const char* kStandInNvm = R"~(NVM_DIR=${NVM_DIR:-$HOME/.nvm}
nvm() {
  case $1 in
    --version) echo 0.41.0 ;;
    install) d=$NVM_DIR/versions/node/v$2/bin; mkdir -p "$d"; printf '#!/bin/sh\necho v%s\n' "$2" > "$d/node"; chmod 0755 "$d/node"; echo "Now using node v$2" ;;
    alias) [ "$2" = default ] && [ -d "$NVM_DIR/versions/node/v$3" ] && mkdir -p "$NVM_DIR/alias" && echo "v$3" > "$NVM_DIR/alias/default" ;;
    version) if [ "$2" = default ]; then cat "$NVM_DIR/alias/default" 2>/dev/null || echo N/A; fi ;;
    uninstall) rm -rf "$NVM_DIR/versions/node/v$2" ;;
    ls) ls "$NVM_DIR/versions/node" 2>/dev/null ;;
  esac
}
)~";
    host_run("mkdir -p ~/.nvm && printf '%s' " + ssh::shell_single_quote(kStandInNvm) + " > ~/.nvm/nvm.sh",
             nosudo_user);
    const std::string home = "/home/" + nosudo_user;
    auto installed = h.ok("rt_nvm_install", {{"id", "nosudo"}, {"version", "20.11.1"},
                                            {"makeDefault", true}, {"title", nullptr}});
    EXPECT_EQ(h.task_end(installed), "completed");
    EXPECT_EQ(h.task_end(h.ok("rt_nvm_install", {{"id", "nosudo"}, {"version", "18.19.0"},
                                                 {"makeDefault", false}, {"title", "second"}})),
              "completed");
    json scan = h.ok("rt_scan", {{"id", "nosudo"}});
    const json* own = install(scan, "node:" + home + "/.nvm/versions/node/v20.11.1/bin/node");
    ASSERT_TRUE(own) << scan["installs"];
    EXPECT_EQ((*own)["origin"]["label"], "nvm (" + nosudo_user + ")");
    EXPECT_EQ(scan["nvm"], json({{"dir", home + "/.nvm"}, {"version", "0.41.0"}, {"defaultVersion", "20.11.1"}}));
    EXPECT_TRUE(h.ok("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "18.19.0"}}).is_null());
    EXPECT_EQ(h.ok("rt_scan", {{"id", "nosudo"}})["nvm"]["defaultVersion"], "18.19.0");
    // A version nvm does not have: the alias stays and the check fails.
    EXPECT_NE(h.error("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "16.1.0"}}), "");
    EXPECT_EQ(h.ok("rt_scan", {{"id", "nosudo"}})["nvm"]["defaultVersion"], "18.19.0");
    EXPECT_EQ(h.error("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "v18"}}), "Invalid version.");
    EXPECT_EQ(h.task_end(h.ok("rt_nvm_uninstall", {{"id", "nosudo"}, {"version", "20.11.1"}})), "completed");
    EXPECT_FALSE(install(h.ok("rt_scan", {{"id", "nosudo"}}), "node:" + own->at("realPath").get<std::string>()));
  }
  EXPECT_EQ(h.error("rt_scan", {{"id", "gone"}}), "This server is no longer in the library.");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn
