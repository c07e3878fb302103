// Names that a login on the server chooses, through every listing of the processes, users, cron
// and files pages, on the isolated test host through a sudo login: each listing holds the name
// whole, the rest of the listing stays as it was, the page's action on the object acts on it
// alone, and nothing the name holds runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/store/backup_envelope.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/support/certificate_der.hpp"
#include "tests/app/testhost_session.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

const std::string kRan = "/tmp/quarn-hostile-ran";

// Short names a process may give itself (the kernel keeps 15 bytes): line breaks, markers of the
// scripts' replies, separators, quotes, a command substitution that would leave kRan behind.
const std::vector<std::string> kShortNames = {
    "a\n@@CG\n",    "x\ntcp LISTEN 0", "t\tab",    "\\n\\0101",    "p|SOCK|x", "-lead",
    "q'u\"d",        "$(id)",           "@@END",    "NOSS",         "SS",       "\",pid=1,fd=3))",
    "x\xF0\x9F\x90\x8D", "$(touch /tmp/q"};

// Arguments of the same processes: the same texts, 240 characters, a character outside the
// Basic Multilingual Plane, and a substitution that would leave kRan behind.
std::vector<std::string> hostile_args(std::size_t i) {
  return {kShortNames[i], std::string(240, 'n'), "q\xF0\x9F\x90\x8Dw", "$(touch " + kRan + ")",
          "`touch " + kRan + "`"};
}

// A process of `user` that holds UDP 127.0.0.1:port, names itself `comm` and writes its pid to
// /tmp/quarn-hostile-PORT.pid before it does.
constexpr const char* kHolder = R"~(import base64, os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[2])))
with open("/tmp/quarn-hostile-%s.pid" % sys.argv[2], "w") as f:
    f.write(str(os.getpid()))
with open("/proc/self/comm", "wb") as f:
    f.write(base64.b64decode(sys.argv[1]))
time.sleep(3600)
)~";

std::int64_t spawn_holder(const std::string& user, const std::string& comm, int port,
                          const std::vector<std::string>& args) {
  std::string command = "setsid python3 /usr/local/bin/quarn-hostile.py " +
                        ssh::shell_single_quote(store::encode_base64_text(comm)) + " " +
                        std::to_string(port);
  for (const auto& a : args) command += " " + ssh::shell_single_quote(a);
  host_run(command + " </dev/null >/dev/null 2>&1 &", user);
  const std::string pid_file = "/tmp/quarn-hostile-" + std::to_string(port) + ".pid";
  std::string pid;
  test::wait_until([&] {
    pid = trimmed(host_run("cat " + pid_file + " 2>/dev/null; true"));
    return !pid.empty() &&
           trimmed(host_run("cat /proc/" + pid + "/comm 2>/dev/null; true")) != "python3";
  });
  return std::stoll("0" + pid);
}

std::string expected_comm(const std::string& name) {
  return name.substr(0, 15);
}

const json* port_of(const json& ports, const std::string& id) {
  for (const auto& p : ports)
    if (p["id"] == id) return &p;
  return nullptr;
}

std::set<std::string> port_ids(const json& listing) {
  std::set<std::string> ids;
  for (const auto& p : listing["ports"]) ids.insert(p["id"].get<std::string>());
  return ids;
}

TEST(HostileNamesTestHost, ProcessesPortsDetailAndSignal) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string nosudo_user = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  host_run("printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(kHolder)) +
           " | base64 -d > /usr/local/bin/quarn-hostile.py");

  const json before = h.ok("ports_list", {{"id", "sudo"}});
  ASSERT_EQ(before["kind"], "ports") << before;
  ASSERT_TRUE(port_of(before["ports"], "tcp|0.0.0.0:22")) << before;

  std::vector<std::int64_t> pids;
  for (std::size_t i = 0; i < kShortNames.size(); ++i) {
    pids.push_back(spawn_holder(nosudo_user, kShortNames[i], 41000 + static_cast<int>(i),
                                hostile_args(i)));
    ASSERT_GT(pids.back(), 1) << i;
  }

  {
    SCOPED_TRACE("ports");
    const json after = h.ok("ports_list", {{"id", "sudo"}});
    ASSERT_EQ(after["kind"], "ports") << after;
    std::set<std::string> others = port_ids(after);
    for (std::size_t i = 0; i < kShortNames.size(); ++i) {
      const std::string id = "udp|127.0.0.1:" + std::to_string(41000 + i);
      const json* p = port_of(after["ports"], id);
      ASSERT_TRUE(p) << id << " " << after;
      ASSERT_EQ((*p)["owners"].size(), 1u) << *p;
      EXPECT_EQ((*p)["owners"][0]["name"], expected_comm(kShortNames[i])) << *p;
      EXPECT_EQ((*p)["owners"][0]["pid"], pids[i]) << *p;
      others.erase(id);
    }
    EXPECT_EQ(others, port_ids(before)) << "the other ports are as they were";
    const json* ssh_port = port_of(after["ports"], "tcp|0.0.0.0:22");
    ASSERT_TRUE(ssh_port);
    EXPECT_EQ((*ssh_port)["unit"], "ssh.service");
  }

  json list = h.ok("processes_list", {{"id", "sudo"}});
  auto listed = [&](std::int64_t pid) -> const json* {
    for (const auto& p : list["procs"])
      if (p["pid"] == pid) return &p;
    return nullptr;
  };
  {
    SCOPED_TRACE("listing and detail");
    for (std::size_t i = 0; i < kShortNames.size(); ++i) {
      const json* p = listed(pids[i]);
      ASSERT_TRUE(p) << i;
      const std::string args = (*p)["args"];
      EXPECT_NE(args.find(std::string(240, 'n') + " q\xF0\x9F\x90\x8Dw"), std::string::npos)
          << args;
      json detail = h.ok("process_detail", {{"id", "sudo"}, {"pid", pids[i]}, {"user", nosudo_user}});
      EXPECT_EQ(detail["ports"], json::array({"UDP 127.0.0.1:" + std::to_string(41000 + i)}))
          << detail;
      EXPECT_NE(detail["commandLine"].get<std::string>().find(kShortNames[i] + " " +
                                                              std::string(240, 'n')),
                std::string::npos)
          << detail;
      EXPECT_TRUE(detail["parent"].get<std::string>().ends_with(")")) << detail;
      EXPECT_EQ(detail["parent"].get<std::string>().find("(p"), std::string::npos) << detail;
      EXPECT_FALSE(detail["started"].get<std::string>().empty()) << detail;
    }
  }
  {
    SCOPED_TRACE("signal");
    for (std::size_t i = 0; i < kShortNames.size(); ++i) {
      const json* p = listed(pids[i]);
      ASSERT_TRUE(p);
      json outcome = h.ok("process_signal", {{"id", "sudo"},
                                             {"pid", pids[i]},
                                             {"startTicks", (*p)["startTicks"]},
                                             {"user", nosudo_user},
                                             {"name", (*p)["name"]},
                                             {"signal", "TERM"}});
      EXPECT_EQ(outcome["title"], "Process stopped") << i << " " << outcome;
      EXPECT_EQ(trimmed(host_run("kill -0 " + std::to_string(pids[i]) + " 2>/dev/null && echo up; true")),
                "")
          << i;
      for (std::size_t j = i + 1; j < pids.size(); ++j)
        EXPECT_EQ(trimmed(host_run("kill -0 " + std::to_string(pids[j]) + " && echo up")), "up")
            << "TERM of " << i << " reached " << j;
    }
  }
  EXPECT_EQ(trimmed(host_run("ls /tmp/q " + kRan + " 2>/dev/null; true")), "");
}

// Account names useradd takes with --badname (it refuses a line break, a tab and ':' with
// "failure while writing changes to /etc/passwd", and 240 characters as an "invalid user name"
// even then; a leading '-' it writes as a line without ids, and one with a leading '#' as a line
// that the system reads as a comment: "usermod: user '##x' does not exist"), with the comment, home and shell
// fields holding what those allow. Each user's private group has its name too.
const std::vector<std::string> kAccountNames = {
    "\\n\\0101", "p|ipe", "q'u", "q\"d", "$(id)", "`touch " + kRan + "`", "@@END", "@@PASSWD",
    "@@GROUP", "END|1", "SEC|PASSWD|", "sp ace", "x\xF0\x9F\x90\x8D", "c,omma"};

const json* named(const json& list, const std::string& name) {
  for (const auto& item : list)
    if (item["name"] == name) return &item;
  return nullptr;
}

std::set<std::string> names_of(const json& list) {
  std::set<std::string> names;
  for (const auto& item : list) names.insert(item["name"].get<std::string>());
  return names;
}

TEST(HostileNamesTestHost, UsersAndGroups) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const json before = h.ok("users_load", {{"id", "sudo"}})["directory"];
  ASSERT_TRUE(before["complete"].get<bool>()) << before;

  const std::string gecos = "g|$(id) @@END \\n x\xF0\x9F\x90\x8D " + std::string(200, 'n');
  const std::string home = "/home/h|$(id) @@END";
  const std::string shell = "/bin/q|$(id)";
  const std::vector<std::string> group_names = {"g|p", "g$(id)", "@@GEND", "SEC|GROUP|",
                                                "g\xF0\x9F\x90\x8D"};
  std::string make = "set -e; groupadd quarn-hg";
  for (const auto& n : kAccountNames)
    make += "; useradd --badname -M -c " + ssh::shell_single_quote(gecos) + " -d " +
            ssh::shell_single_quote(home) + " -s " + ssh::shell_single_quote(shell) + " -- " +
            ssh::shell_single_quote(n) + " 2>/dev/null" +
            (n.find(',') == std::string::npos
                 ? "; usermod -a -G quarn-hg -- " + ssh::shell_single_quote(n)
                 : std::string());
  for (const auto& g : group_names) make += "; groupadd -- " + ssh::shell_single_quote(g);
  ASSERT_EQ(trimmed(host_run(make + "; echo made")), "made");

  json after = h.ok("users_load", {{"id", "sudo"}})["directory"];
  {
    SCOPED_TRACE("listing");
    EXPECT_TRUE(after["complete"].get<bool>());
    std::set<std::string> others = names_of(after["users"]);
    for (const auto& n : kAccountNames) {
      const json* a = named(after["users"], n);
      ASSERT_TRUE(a) << n << " " << after["users"];
      EXPECT_EQ((*a)["gecos"], gecos) << n;
      EXPECT_EQ((*a)["home"], home) << n;
      EXPECT_EQ((*a)["shell"], shell) << n;
      EXPECT_EQ((*a)["primaryGroup"], n);
      EXPECT_EQ((*a)["groups"], n == "c,omma" ? json::array() : json::array({"quarn-hg"})) << n;
      EXPECT_EQ((*a)["password"], "none") << n;
      others.erase(n);
    }
    EXPECT_EQ(others, names_of(before["users"])) << "the other users are as they were";
    for (const auto& other : before["users"]) {
      const json* now = named(after["users"], other["name"]);
      ASSERT_TRUE(now);
      json was = other, is = *now;
      was.erase("processCount");
      is.erase("processCount");
      EXPECT_EQ(is.dump(), was.dump());
    }
    const json* hg = named(after["groups"], "quarn-hg");
    ASSERT_TRUE(hg);
    // usermod cannot add "c,omma" to a group: "failure while writing changes to /etc/group".
    std::set<std::string> members;
    for (const auto& m : (*hg)["members"]) members.insert(m);
    std::set<std::string> expected(kAccountNames.begin(), kAccountNames.end());
    expected.erase("c,omma");
    EXPECT_EQ(members, expected);
    for (const auto& g : group_names) EXPECT_TRUE(named(after["groups"], g)) << g;
    std::set<std::string> groups = names_of(after["groups"]);
    for (const auto& g : group_names) groups.erase(g);
    for (const auto& n : kAccountNames) groups.erase(n);
    groups.erase("quarn-hg");
    EXPECT_EQ(groups, names_of(before["groups"]));
  }
  {
    SCOPED_TRACE("actions");
    auto change = [&](json c) { return h.ok("users_change", {{"id", "sudo"}, {"change", c}}); };
    change({{"kind", "account"}, {"user", "@@END"}, {"enabled", false}});
    change({{"kind", "delete"}, {"user", "$(id)"}, {"removeHome", false}, {"killProcesses", true}});
    change({{"kind", "deleteGroup"}, {"name", "SEC|GROUP|"}});
    json now = h.ok("users_load", {{"id", "sudo"}})["directory"];
    for (const auto& n : kAccountNames) {
      const json* a = named(now["users"], n);
      if (n == "$(id)") {
        EXPECT_FALSE(a) << "deleted";
        continue;
      }
      ASSERT_TRUE(a) << n;
      EXPECT_EQ((*a)["accountDisabled"], n == "@@END") << n;
    }
    for (const auto& other : before["users"]) EXPECT_FALSE((*named(now["users"], other["name"]))["accountDisabled"]);
    for (const auto& g : group_names) EXPECT_EQ(named(now["groups"], g) != nullptr, g != "SEC|GROUP|") << g;
    EXPECT_EQ(trimmed(host_run("getent passwd '$(id)' || echo gone")), "gone");
  }
  EXPECT_EQ(trimmed(host_run("ls " + kRan + " 2>/dev/null; true")), "");
}

// Instances of a template whose description is its instance name unescaped ("%I"), by the names
// systemd-escape makes of hostile texts. (A name of 240 characters makes a unit name past
// systemd's 255.) The listing holds each whole beside the other units as they were, systemd's own
// "[unprintable]" standing for a description with a line break, and so do the logs page's units;
// stopping one stops it alone.
TEST(HostileNamesTestHost, UnitsByEscapedNames) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const std::vector<std::string> names = {
      "a\nnginx.service loaded active running forged", "t\tab", "p|ipe", "-lead", "q'u\"d",
      "$(id)", "`touch " + kRan + "`", "@@END", "@@SHOW", "@@FILES", "x\xF0\x9F\x90\x8D",
      "\\n\\0101", std::string(200, 'n'), "b\nquarn-forged.service loaded active running x"};
  auto by_unit = [](const json& listing) {
    std::map<std::string, json> units;
    for (const auto& s : listing["services"]) units[s["unit"]] = s;
    return units;
  };
  auto log_units = [&] {
    const json sources = h.ok("logs_sources", {{"id", "sudo"}});
    return sources["units"].get<std::set<std::string>>();
  };
  const auto before = by_unit(h.ok("services_list", {{"id", "sudo"}}));
  ASSERT_TRUE(before.contains("nginx.service"));
  const auto log_units_before = log_units();
  ASSERT_TRUE(log_units_before.contains("nginx.service"));
  host_run("printf '[Unit]\\nDescription=%%I\\n[Service]\\nExecStart=/bin/sleep 3600\\n' > "
           "/etc/systemd/system/quarn-h@.service && systemctl daemon-reload");
  std::vector<std::string> units;
  for (const auto& n : names) {
    units.push_back(trimmed(host_run("printf 'quarn-h@%s.service' \"$(systemd-escape -- " +
                                     ssh::shell_single_quote(n) + ")\"")));
    ASSERT_EQ(trimmed(host_run("systemctl start -- " + ssh::shell_single_quote(units.back()) +
                               " && echo started")),
              "started")
        << units.back();
  }
  auto after = by_unit(h.ok("services_list", {{"id", "sudo"}}));
  {
    SCOPED_TRACE("listing");
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(after.contains(units[i])) << units[i];
      const json& s = after[units[i]];
      EXPECT_EQ(s["active"], "active") << s;
      EXPECT_EQ(s["description"],
                names[i].find('\n') == std::string::npos ? names[i] : "[unprintable]")
          << s;
      after.erase(units[i]);
    }
    after.erase("quarn-h@.service");
    for (auto& [unit, s] : after) {
      ASSERT_TRUE(before.contains(unit)) << "listed anew: " << s;
      json was = before.at(unit), is = s;
      for (auto* j : {&was, &is}) {
        j->erase("memory");
        j->erase("mainPid");
      }
      EXPECT_EQ(is.dump(), was.dump()) << unit;
    }
    EXPECT_EQ(after.size(), before.size());
  }
  {
    SCOPED_TRACE("log sources");
    std::set<std::string> expected = log_units_before;
    expected.insert(units.begin(), units.end());
    EXPECT_EQ(log_units(), expected);
  }
  {
    SCOPED_TRACE("stop");
    const std::size_t stopped = 7;  // "@@END"
    json outcome = h.ok("service_action", {{"id", "sudo"}, {"unit", units[stopped]}, {"action", "stop"}});
    EXPECT_EQ(outcome["ok"], true) << outcome;
    for (std::size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(trimmed(host_run("systemctl is-active -- " + ssh::shell_single_quote(units[i]) + "; true")),
                i == stopped ? "inactive" : "active")
          << units[i];
  }
  EXPECT_EQ(trimmed(host_run("ls " + kRan + " 2>/dev/null; true")), "");
}

// A certificate that nginx names, whose DNS names hold what a certificate may: OpenSSL's own
// separator of names, blanks, line breaks, the listing's separators and markers. The listing holds
// each name whole, as the certificate's own, beside the other certificates as they were.
TEST(HostileNamesTestHost, CertificateAlternativeNames) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const std::vector<std::string> names = {
      "a.test", "x.test, DNS:forged.test", "sp ace.test", "line\nDNS:forged.test", "t\tab", "\\n\\0101",
      "p|ipe", "-lead", "q'u\"d", "$(id)", "`touch " + kRan + "`", "@@END", "END|1", "CERT|Lw==|nginx|x|||",
      "USE|Lw==|nginx", std::string(240, 'n'), "x\xF0\x9F\x90\x8D"};
  const std::string path = "/etc/ssl/certs/quarn-hostile-san.pem";
  auto by_path = [](const json& listing) {
    std::map<std::string, json> certs;
    for (const auto& c : listing["certs"]) certs[c["path"]] = c;
    return certs;
  };
  const json before = h.ok("certs_load", {{"id", "sudo"}});
  ASSERT_TRUE(before["complete"].get<bool>()) << before;
  host_run("printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(test::certificate_pem(names))) +
           " | base64 -d > " + path + " && mkdir -p /etc/nginx/snippets && printf 'ssl_certificate %s;\\n' " + path +
           " > /etc/nginx/snippets/quarn-hostile-san.conf");
  // The same certificate where a path holds blanks, named by a quoted path by nginx and Apache.
  const std::string nginx_path = "/etc/ssl/quarn dir/san 2.pem", apache_path = "/etc/ssl/quarn dir/san 3.pem";
  host_run("mkdir -p '/etc/ssl/quarn dir' /etc/apache2/sites-available && cp " + path + " " +
           ssh::shell_single_quote(nginx_path) + " && cp " + path + " " + ssh::shell_single_quote(apache_path) +
           " && printf '  ssl_certificate \"%s\"; # quoted\\n' " + ssh::shell_single_quote(nginx_path) +
           " >> /etc/nginx/snippets/quarn-hostile-san.conf && printf '  SSLCertificateFile \"%s\"\\n' " +
           ssh::shell_single_quote(apache_path) + " > /etc/apache2/sites-available/quarn-hostile-san.conf");
  const json after = h.ok("certs_load", {{"id", "sudo"}});
  EXPECT_TRUE(after["complete"].get<bool>()) << after;
  auto listed = by_path(after);
  ASSERT_TRUE(listed.contains(path)) << after;
  EXPECT_EQ(listed[path]["domains"], json(names)) << listed[path];
  EXPECT_EQ(listed[path]["name"], "subject.test");
  EXPECT_EQ(listed[path]["usedBy"], json::array({"nginx"}));
  listed.erase(path);
  for (const auto& [quoted, user] : {std::pair{nginx_path, "nginx"}, std::pair{apache_path, "Apache"}}) {
    ASSERT_TRUE(listed.contains(quoted)) << quoted << " is not listed: " << after;
    EXPECT_EQ(listed[quoted]["domains"], json(names)) << quoted;
    EXPECT_EQ(listed[quoted]["usedBy"], json::array({user})) << quoted;
    listed.erase(quoted);
  }
  auto was = by_path(before);
  for (auto& [p, c] : listed) {
    ASSERT_TRUE(was.contains(p)) << "listed anew: " << c;
    EXPECT_EQ(c.dump(), was[p].dump()) << p;
  }
  EXPECT_EQ(listed.size(), was.size());
  EXPECT_EQ(trimmed(host_run("ls " + kRan + " 2>/dev/null; true")), "");
}

// Mount points and devices by hostile names: overlay mounts (upper folders on the host's /tmp, a
// file system of its own) at folders of /mnt, each with a source of its own. The overview lists
// each disk whole beside the other disks as they were.
TEST(HostileNamesTestHost, MountPointsAndDevices) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const std::vector<std::string> names = {
      "a\nDF|/dev/forged|ext4|999999999|1|999999998|/forged",
      "b\nDISK|Zm9yZ2Vk|ZXh0NA==|4096|999999|1|1|L2Zvcmdl",
      "t\tab", "\\n\\0101", "p|ipe", "-lead", "q'u\"d", "$(id)", "`touch " + kRan + "`", "@@END", "END|1",
      "%s%%d", "sp ace", "back\\slash", std::string(240, 'n'), "x\xF0\x9F\x90\x8D"};
  auto disks = [&] {
    std::map<std::string, json> by_mount;
    const json metrics = h.ok("overview_metrics", {{"id", "sudo"}});
    for (const auto& d : metrics["disks"]) by_mount[d["mount"]] = d;
    return by_mount;
  };
  const auto before = disks();
  ASSERT_TRUE(before.contains("/")) << json(before);
  std::string make = "set -e; mkdir -p /tmp/quarn-hm/l";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = std::to_string(i);
    make += "; mkdir -p -- /tmp/quarn-hm/u" + n + " /tmp/quarn-hm/w" + n + " " +
            ssh::shell_single_quote("/mnt/" + names[i]) + "; mount -t overlay -o lowerdir=/tmp/quarn-hm/l,upperdir=/tmp/quarn-hm/u" +
            n + ",workdir=/tmp/quarn-hm/w" + n + " " + ssh::shell_single_quote("hm " + n + "|" + names[i]) + " " +
            ssh::shell_single_quote("/mnt/" + names[i]);
  }
  ASSERT_EQ(trimmed(host_run(make + "; echo mounted")), "mounted");
  auto after = disks();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string mount = "/mnt/" + names[i];
    ASSERT_TRUE(after.contains(mount)) << mount << " " << json(after);
    EXPECT_EQ(after[mount]["device"], "hm " + std::to_string(i) + "|" + names[i]);
    EXPECT_EQ(after[mount]["fsType"], "overlay");
    EXPECT_GT(after[mount]["total"].get<double>(), 1e6);
    after.erase(mount);
  }
  ASSERT_EQ(after.size(), before.size()) << json(after);
  for (const auto& [mount, d] : after) {
    ASSERT_TRUE(before.contains(mount)) << "listed anew: " << d;
    EXPECT_EQ(d["device"], before.at(mount)["device"]) << mount;
    EXPECT_EQ(d["fsType"], before.at(mount)["fsType"]) << mount;
  }
  host_run("for m in $(awk '$2 ~ /^\\/mnt\\// { print $2 }' /proc/self/mounts); do "
           "umount \"$(printf \"$(printf '%s' \"$m\" | sed 's/%/%%/g')\")\"; done; rm -rf /tmp/quarn-hm; "
           "find /mnt -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +");
  EXPECT_EQ(trimmed(host_run("ls " + kRan + " 2>/dev/null; grep -c ' /mnt/' /proc/self/mounts; true")), "0");
}

// Big log files and a rotation rule file by hostile names: the rotation survey lists each file
// whole with its size, beside the other big files it listed, and the rule file whole with its rule.
TEST(HostileNamesTestHost, LogFilesAndRotationRules) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const std::vector<std::string> names = {
      "a\nBIG|99999999|L2V0Yy9wYXNzd2Q=", "t\tab", "\\n\\0101 p|ipe", "-lead", "q'u\"d $(id)",
      "`touch quarn-hostile-ran`", "@@END", "END|1", std::string(240, 'n'), "x\xF0\x9F\x90\x8D"};
  const std::string rule_file = "/etc/logrotate.d/r|$(id)\n@@END";
  auto survey = [&] { return h.ok("logs_rotation", {{"id", "sudo"}}); };
  std::set<std::string> big_before;
  {
    const json before = survey();
    for (const auto& b : before["bigFiles"]) big_before.insert(b["path"].get<std::string>());
  }
  // Each 9 MiB, above the journal's files, so that all of them stand among the twelve biggest.
  std::string make = "set -e; mkdir -p /var/log/quarn-h";
  for (const auto& n : names)
    make += "; fallocate -l 9M -- " + ssh::shell_single_quote("/var/log/quarn-h/" + n);
  make += "; printf '/var/log/quarn-h/*.log {\\n  weekly\\n  rotate 3\\n}\\n' > " + ssh::shell_single_quote(rule_file);
  ASSERT_EQ(trimmed(host_run(make + "; echo made")), "made");
  const json after = survey();
  std::map<std::string, double> big;
  for (const auto& b : after["bigFiles"]) big[b["path"]] = b["bytes"].get<double>();
  for (const auto& n : names) {
    const std::string path = "/var/log/quarn-h/" + n;
    ASSERT_TRUE(big.contains(path)) << path << " " << after["bigFiles"];
    EXPECT_EQ(big[path], 9.0 * 1024 * 1024) << path;
    big.erase(path);
  }
  for (const auto& [path, bytes] : big) EXPECT_TRUE(big_before.contains(path)) << "listed anew: " << path;
  EXPECT_NE(std::ranges::find(after["files"], json(rule_file)), after["files"].end()) << after["files"];
  bool rule = false;
  for (const auto& r : after["rules"])
    if (r["file"] == rule_file) {
      rule = true;
      EXPECT_EQ(r["paths"], json::array({"/var/log/quarn-h/*.log"})) << r;
      EXPECT_EQ(r["frequency"], "weekly") << r;
    }
  EXPECT_TRUE(rule) << after["rules"];
  host_run("rm -rf /var/log/quarn-h; rm -f -- " + ssh::shell_single_quote(rule_file));
  EXPECT_EQ(trimmed(host_run("find / -xdev -name quarn-hostile-ran 2>/dev/null; true")), "");
}

TEST(HostileNamesTestHost, CronRunsAreTheDaemonsOwn) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string nosudo_user = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  // A login's lines under cron's tags, also from a program it named cron; then root's, which is
  // the daemon's kind of sender.
  host_run("logger -t CRON '(root) CMD (forged by a login)'; "
           "mkdir -p ~/bin && ln -sf \"$(command -v logger)\" ~/bin/cron && "
           "~/bin/cron -t cron '(root) CMD (forged as cron)'",
           nosudo_user);
  host_run("logger -t CRON '(root) CMD (quarn real run)'");
  json log;
  test::wait_until([&] {
    log = h.ok("cron_log", {{"id", "sudo"}});
    for (const auto& e : log["entries"])
      if (e["command"] == "quarn real run") return true;
    return false;
  });
  EXPECT_EQ(log["source"], "journal");
  bool real = false;
  for (const auto& e : log["entries"]) {
    EXPECT_EQ(e["command"].get<std::string>().find("forged"), std::string::npos) << e;
    real = real || (e["command"] == "quarn real run" && e["user"] == "root");
  }
  EXPECT_TRUE(real) << log;
}

TEST(HostileNamesTestHost, CompressNamesAsTheyAre) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const std::string dir = "/tmp/quarn-hostile-compress";
  // Names that GNU tar would read escapes in, and the other names a file may have.
  const std::vector<std::string> names = {
      "a\\nb", "c\\0101", "back\\\\slash", "line\nbreak", "t\tab", "p|ipe", "-lead", "q'u\"d",
      "$(touch ran)", "`touch ran`", "@@END", std::string(240, 'n'), "x\xF0\x9F\x90\x8D"};
  std::string make = "rm -rf " + dir + " && mkdir " + dir + " && cd " + dir;
  for (const auto& n : names)
    make += " && printf '%s' " + ssh::shell_single_quote(n) + " > ./" + ssh::shell_single_quote(n);
  make += " && touch untouched";
  host_run(make, sudo_user);
  json reply = h.ok("files_op", {{"id", "sudo"},
                                 {"op", {{"op", "compress"},
                                         {"dir", dir},
                                         {"names", names},
                                         {"archiveName", "all.tar.gz"},
                                         {"format", ".tar.gz"}}},
                                 {"sudo", false}});
  // The archive holds each file whole ("./name", as given to tar) and nothing else; Python's
  // repr keeps every name on one line of the comparison.
  const std::string repr = "python3 -c 'import sys; [print(repr(n)) for n in sorted(sys.argv[1:])]'";
  const std::string listed = host_run(
      "cd " + dir + " && python3 -c 'import tarfile; [print(repr(n)) for n in sorted(tarfile.open(\"all.tar.gz\").getnames())]'",
      sudo_user);
  std::string dotted;
  for (const auto& n : names) dotted += " " + ssh::shell_single_quote("./" + n);
  EXPECT_EQ(listed, host_run(repr + dotted)) << reply;
  EXPECT_EQ(trimmed(host_run("ls " + dir + "/ran 2>/dev/null; rm -rf " + dir + "; true")), "");
}

TEST(HostileNamesTestHost, FailedLoginNamesAndTheirAddress) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("root", "root"), test::testhost_server("sudo", sudo_user)});
  // fail2ban would ban this side of the link after a few tries.
  host_run("systemctl stop fail2ban");
  // Tries with names a client chooses, from this side of the link; one claims another address.
  // (OpenSSH's client refuses to send names with quotes, '|', '$' or a leading '-'.)
  const std::vector<std::string> names = {"evil from 10.9.9.9 port 1", "@@F2B", "@@END",
                                          "x from 10.9.9.9 port 2 ssh2"};
  const std::string from = test::require_env("QUARN_TESTHOST_LINK_ADDR");
  test::TempDir dir;
  const std::string askpass = dir.path() + "/askpass";
  std::ofstream(askpass) << "#!/bin/sh\necho wrong\n";
  std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  for (const auto& n : names) {
    const std::string command =
        "SSH_ASKPASS=" + askpass + " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh -o BatchMode=no " +
        "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
        test::require_env("QUARN_TESTHOST_KNOWN_HOSTS") + " -p " +
        test::require_env("QUARN_TESTHOST_SSH_PORT") + " -o ConnectTimeout=10 " +
        "-o PubkeyAuthentication=no -o PreferredAuthentications=password " +
        "-o NumberOfPasswordPrompts=1 -l " + ssh::shell_single_quote(n) + " " +
        test::require_env("QUARN_TESTHOST_SSH_HOST") + " true </dev/null >/dev/null 2>&1";
    (void)std::system(command.c_str());
  }
  json failed;
  test::wait_until(
      [&] {
        failed = h.ok("users_failed", {{"id", "root"}});
        return failed["entries"].size() >= names.size();
      },
      std::chrono::seconds(20));
  std::set<std::string> users;
  for (const auto& e : failed["entries"]) {
    EXPECT_EQ(e["ip"], from) << e;
    users.insert(e["user"].get<std::string>());
  }
  for (const auto& n : names) EXPECT_TRUE(users.contains(n)) << n << " " << failed;
  ASSERT_EQ(failed["offenders"].size(), 1u) << failed;
  EXPECT_EQ(failed["offenders"][0]["ip"], from);
  EXPECT_TRUE(failed["complete"].get<bool>());
  // Through a sudo login, the same tries as they are.
  const json through_sudo = h.ok("users_failed", {{"id", "sudo"}});
  EXPECT_EQ(through_sudo["entries"], failed["entries"]) << through_sudo;
  EXPECT_EQ(through_sudo["offenders"], failed["offenders"]) << through_sudo;
}

// Names a root (or a package) gives the files of /etc/cron.d, each with a job whose command holds
// the same kind of text, listed by the Cron page through a sudo login.
const std::vector<std::string> kCronFileNames = {
    "a\nb",   "t\tab",     "\\n\\0101", "p|ipe",      "-lead",         "q'u\"d",
    "$(id)",  "@@END",     "@@FILE x",  "@@SCRIPT",   "@@CROND",       "@@DIR",
    "@@TIMERS", "@@ANACRON", "$(touch quarn-hostile-ran)", std::string(240, 'n'), "x\xF0\x9F\x90\x8D"};

// The job's command: printf (its % escaped for cron) of the row's text into a file of its own, so
// that a run of it shows whose command ran. A crontab line holds no line break.
std::string cron_text(std::size_t i) {
  std::string text = kCronFileNames[i] + " $(touch " + kRan + ") `touch " + kRan + "`";
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return text;
}
std::string cron_command(std::size_t i) {
  return "printf '\\%s' " + ssh::shell_single_quote(cron_text(i)) + " > /tmp/quarn-hostile-cron-" +
         std::to_string(i);
}

tasks::Task finished_task(test::HostHarness& h, const std::string& id) {
  tasks::Task found;
  test::wait_until(
      [&] {
        for (const auto& task : tasks::list_tasks(*h.harness.services.tasks))
          if (task.id == id && task.status != tasks::TaskStatus::running) {
            found = task;
            return true;
          }
        return false;
      },
      std::chrono::seconds(60));
  return found;
}

TEST(HostileNamesTestHost, CronDFilesAndTheirCommands) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  test::HostHarness h({test::testhost_server("sudo", sudo_user)});
  const json before = h.ok("cron_system", {{"id", "sudo"}});
  std::multiset<std::string> targets_before;
  for (const auto& f : before["files"]) targets_before.insert(f["target"]["value"].get<std::string>());

  // The files are written from base64, so that no name passes through a shell on its way.
  for (std::size_t i = 0; i < kCronFileNames.size(); ++i) {
    const std::string text = "# row " + std::to_string(i) + "\n1 2 * * * root " + cron_command(i) + "\n";
    host_run("f=$(printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(kCronFileNames[i])) +
             " | base64 -d); printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(text)) +
             " | base64 -d > \"/etc/cron.d/$f\"");
  }
  const json after = h.ok("cron_system", {{"id", "sudo"}});
  std::multiset<std::string> targets_after;
  for (const auto& f : after["files"]) targets_after.insert(f["target"]["value"].get<std::string>());
  for (std::size_t i = 0; i < kCronFileNames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/etc/cron.d/" + kCronFileNames[i];
    ASSERT_EQ(targets_after.count(path), 1u) << after["files"];
    targets_after.erase(path);
    const json* file = nullptr;
    for (const auto& f : after["files"])
      if (f["target"]["value"] == path) file = &f;
    ASSERT_TRUE(file);
    ASSERT_EQ((*file)["jobs"].size(), 1u) << *file;
    EXPECT_EQ((*file)["jobs"][0]["command"], cron_command(i)) << *file;
    EXPECT_EQ((*file)["jobs"][0]["user"], "root") << *file;
  }
  EXPECT_EQ(targets_after, targets_before) << "the other files are as they were";

  // The page's actions on one file: its text read by its name, and its job run now, alone.
  for (std::size_t i = 0; i < kCronFileNames.size(); ++i) {
    SCOPED_TRACE(i);
    const json target = {{"kind", "file"}, {"value", "/etc/cron.d/" + kCronFileNames[i]}};
    const json read = h.ok("cron_read", {{"id", "sudo"}, {"target", target}});
    ASSERT_EQ(read["jobs"].size(), 1u) << read;
    EXPECT_EQ(read["jobs"][0]["command"], cron_command(i));
    const auto task = finished_task(h, h.ok("cron_run_job", {{"id", "sudo"},
                                                             {"target", target},
                                                             {"text", read["text"]},
                                                             {"line", read["jobs"][0]["line"]}}));
    EXPECT_EQ(task.exit_code, 0) << task.title;
    EXPECT_EQ(host_run("cat /tmp/quarn-hostile-cron-" + std::to_string(i)), cron_text(i));
    EXPECT_EQ(trimmed(host_run("ls /tmp | grep -c '^quarn-hostile-cron-'; true")), std::to_string(i + 1))
        << "one run, one file";
  }
  EXPECT_EQ(trimmed(host_run("ls " + kRan + " /quarn-hostile-ran /root/quarn-hostile-ran ~" + sudo_user +
                             "/quarn-hostile-ran 2>/dev/null; true")),
            "");
}

}  // namespace
}  // namespace quarn
