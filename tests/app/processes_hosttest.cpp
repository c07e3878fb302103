// Processes, signals, listening ports and services on the isolated test host (systemd, nginx on
// port 80, MariaDB on loopback), through the IPC commands as the page calls them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

// Returns the first item whose field equals the value, or null when none does. The pointer leads
// into the list itself, so callers keep the reply in a named variable for as long as they use it.
// The lookup on a const item does not create a missing key, so the items searched must carry that
// key.
const json* find_by(const json& list, const char* key, const json& value) {
  for (const auto& item : list)
    if (item[key] == value) return &item;
  return nullptr;
}

// The oldest process whose full command line matches the pattern, a regular expression. Being
// oldest matters for unanchored patterns: the shell that runs pgrep carries the pattern too, but
// started later. The leading "0" turns no match into 0 instead of an exception from stoll, and
// "01234" still reads as decimal 1234.
std::int64_t host_pid(const std::string& pattern) {
  return std::stoll("0" + trimmed(host_run("pgrep -o -f -- " + ssh::shell_single_quote(pattern))));
}

// The start time from /proc/PID/stat, which together with the pid identifies one process even if
// the pid is reused. The program name in parentheses may itself hold spaces or ")", so the greedy
// match cuts through the last ") ". Field 3 then becomes $1, which makes field 22, the start time,
// $20.
std::string start_ticks(std::int64_t pid) {
  return trimmed(
      host_run(ssh::fill(R"~(awk '{ sub(/^.*\) /, ""); print $20 }' /proc/{}/stat)~", pid)));
}

// The same cut as in start_ticks leaves the state as $1 and the parent's pid as $2. A process that
// is gone gives 0.
std::int64_t parent_pid(std::int64_t pid) {
  return std::stoll("0" + trimmed(host_run(ssh::fill("awk '{ sub(/^.*\\) /, \"\"); print $2 }' /proc/{}/stat", pid))));
}

// Signal 0 delivers nothing and just tests that the pid exists, so a paused process counts as
// alive too.
bool host_alive(std::int64_t pid) {
  return trimmed(host_run(ssh::fill("kill -0 {} && echo yes", pid))) == "yes";
}

// quarn-tick feeds the log follow, quarn-fail exits at once, and the runtime mask gives
// redis-server its "masked" state. spawn puts a process in its own session with its streams on
// /dev/null, so that it outlives the ssh command without holding it open. The no-op after each
// endless loop is not reached: it puts a name in the arguments for host_pid to find. The stubborn
// shell ignores TERM.
constexpr const char* kSetup = R"~(printf '%s\n' '[Service]' "ExecStart=/bin/sh -c 'while :; do echo quarn-tick; sleep 1; done'" > /etc/systemd/system/quarn-tick.service
printf '%s\n' '[Service]' "ExecStart=/bin/sh -c 'exit 1'" > /etc/systemd/system/quarn-fail.service
systemctl daemon-reload && systemctl start quarn-tick && systemctl mask --runtime redis-server
spawn() { setsid "$@" </dev/null >/dev/null 2>&1 & }
spawn sleep 4101; spawn sleep 4102; spawn sleep 4103
spawn sh -c 'trap "" TERM; while :; do sleep 1; done; : quarn-stubborn'
spawn sh -c 'while :; do :; done; : quarn-busy'
true)~";

// The blocks share one host and depend on their order: the listing needs the sleeper that the
// signals block kills, and the last block removes the package that provides ss, which the ports
// block needs.
TEST(ProcessesTestHost, ListingDetailSignalsPortsAndServices) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string nosudo_user = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  // The "id" of a command picks the login: root, a user with passwordless sudo, or a user without
  // sudo.
  test::HostHarness h({test::testhost_server("root", "root"),
                       test::testhost_server("sudo", sudo_user),
                       test::testhost_server("nosudo", nosudo_user)});

  host_run(kSetup);
  // Owned by the sudo login itself, so the signals block has a process that needs no sudo to stop.
  host_run("setsid sleep 4201 </dev/null >/dev/null 2>&1 &", sudo_user);
  // Anchored at both ends, the pattern matches the sleeper's whole command line and not the shell
  // that carries the pattern.
  const auto root_sleep = host_pid("^sleep 4101$");
  const auto root_sleep2 = host_pid("^sleep 4102$");
  const auto root_sleep3 = host_pid("^sleep 4103$");
  const auto stubborn = host_pid("quarn-stubborn");
  const auto busy = host_pid("quarn-busy");
  const auto own_sleep = host_pid("^sleep 4201$");
  // host_pid gives 0 for a process that did not start. Stopping here keeps 0 or init's pid out of
  // the signal cases below.
  for (auto pid : {root_sleep, root_sleep2, root_sleep3, stubborn, busy, own_sleep})
    ASSERT_GT(pid, 1);

  {
    SCOPED_TRACE("listing");
    h.ok("processes_list", {{"id", "sudo"}});
    // The second listing measures over the time since the first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    json list = h.ok("processes_list", {{"id", "sudo"}});
    EXPECT_EQ(list["me"], sudo_user);
    const json* hot = find_by(list["procs"], "pid", busy);
    ASSERT_TRUE(hot);
    // The loop never sleeps, so its share is well above zero; the low bound leaves room for other
    // load on the host.
    EXPECT_GT((*hot)["cpu"].get<double>(), 20.0) << *hot;
    const json* idle = find_by(list["procs"], "pid", root_sleep);
    ASSERT_TRUE(idle);
    // A sleeping process uses no CPU time between the two listings, so an exact zero is expected.
    EXPECT_EQ((*idle)["cpu"].get<double>(), 0.0);
    EXPECT_FALSE((*idle)["startTicks"].get<std::string>().empty());
    // The binary search below needs these pids in ascending order, so the check also relies on the
    // reply being sorted.
    std::vector<std::int64_t> guarded = list["protected"];
    bool session_guarded = false;
    for (const auto& p : list["procs"]) {
      const std::string args = p["args"];
      // The ps and cut commands that a listing runs on the server are not to appear among its
      // entries.
      EXPECT_EQ(args.find("ps -eo pid="), std::string::npos) << args;
      EXPECT_NE(args, "cut -c1-600");
      const bool is_guarded =
          std::ranges::binary_search(guarded, p["pid"].get<std::int64_t>());
      // The sshd whose parent is init is the listening daemon; without it no new login could be
      // made.
      if (p["name"] == "sshd" && p["ppid"] == 1) { EXPECT_TRUE(is_guarded) << args; }
      // One session can have several sshd processes titled with the user's name, so it is enough
      // that one of them is guarded.
      if (args.starts_with("sshd: " + sudo_user)) session_guarded = session_guarded || is_guarded;
    }
    EXPECT_TRUE(session_guarded) << "the SSH session's own sshd";
  }

  {
    SCOPED_TRACE("detail");
    // nginx writes this title over its workers' arguments. The workers run as www-data, so the
    // no-sudo login below is looking at another user's process.
    const auto worker = host_pid("nginx: worker");
    json detail = h.ok("process_detail", {{"id", "root"}, {"pid", worker}, {"user", "www-data"}});
    EXPECT_EQ(detail["unit"], "nginx.service");
    EXPECT_EQ(detail["exe"], "/usr/sbin/nginx");
    EXPECT_EQ(detail["limited"], false);
    std::vector<std::string> ports = detail["ports"];
    EXPECT_NE(std::ranges::find(ports, "TCP 0.0.0.0:80"), ports.end()) << detail;
    // Reading another user's exe link takes root, so the reply leaves the path empty and says that
    // it is limited.
    json seen = h.ok("process_detail", {{"id", "nosudo"}, {"pid", worker}, {"user", "www-data"}});
    EXPECT_EQ(seen["limited"], true);
    EXPECT_EQ(seen["exe"], "");
    // A pid with no process is a successful reply with "gone" set, not an error.
    json gone = h.ok("process_detail", {{"id", "root"}, {"pid", 999999}, {"user", "root"}});
    EXPECT_EQ(gone["gone"], true);
  }

  {
    SCOPED_TRACE("a plain user's arguments, folder and names hold the detail's own lines");
    // Read through the sudo login, under dash: nothing of them may read as a line of the reply.
    const std::string forge =
        "x\n@@GONE\n@@PORT tcp LISTEN 0 511 0.0.0.0:443 0.0.0.0:* users:((\"x\",pid=1,fd=3))\\n";
    // The working folder's path, the script's file name and the extra argument each hold a newline
    // followed by a marker. The kernel takes the script's file name as its process name and keeps
    // 15 bytes: "quarn-p", the newline and "@@GONE" make 14, so the marker survives whole. The
    // text in forge ends in a backslash and an "n", which dash's echo would turn into a newline.
    // The command after "sleep 4301" keeps that shell running as the parent, with its arguments in
    // place.
    host_run(R"~(d=$(printf '/tmp/quarn-cwd\n@@EXE /forged'); mkdir -p "$d" && cd "$d" &&
s=$(printf '/tmp/quarn-p\n@@GONE'); printf '#!/bin/sh\nsleep 4302\n' > "$s"; chmod +x "$s"
setsid "$s" </dev/null >/dev/null 2>&1 &
setsid sh -c 'sleep 4301; : quarn-forge' )~" + ssh::shell_single_quote(forge) +
                 " </dev/null >/dev/null 2>&1 &",
             nosudo_user);
    const auto forged = host_pid("quarn-forge");
    const auto child = host_pid("^sleep 4302$");
    ASSERT_GT(forged, 1);
    ASSERT_GT(child, 1);
    json detail = h.ok("process_detail", {{"id", "sudo"}, {"pid", forged}, {"user", nosudo_user}});
    EXPECT_EQ(detail["gone"], false) << detail;
    // The arguments come back joined by spaces, with the newlines and the literal backslash
    // unchanged.
    EXPECT_EQ(detail["commandLine"], "sh -c sleep 4301; : quarn-forge " + forge) << detail;
    EXPECT_EQ(detail["cwd"], "/tmp/quarn-cwd\n@@EXE /forged") << detail;
    // Had the folder's second line been read as a reply line, this would be "/forged"; likewise
    // the forged port 443 would show up in the ports.
    EXPECT_EQ(detail["exe"], "/usr/bin/dash") << detail;
    EXPECT_EQ(detail["ports"], json::array()) << detail;
    // Here the marker sits in the parent's name, so the sleeping child is the one asked about.
    json under = h.ok("process_detail", {{"id", "sudo"}, {"pid", child}, {"user", nosudo_user}});
    EXPECT_EQ(under["parent"], "quarn-p\n@@GONE (PID " + std::to_string(parent_pid(child)) + ")")
        << under;
    // Limiting the match to the no-sudo user spares the root shell whose own arguments hold this
    // pattern.
    host_run("pkill -u " + nosudo_user + " -f 'quarn-forge|^sleep 4302$|quarn-p'; rm -rf /tmp/quarn-cwd* /tmp/quarn-p*");
  }

  {
    SCOPED_TRACE("signals");
    struct Case {
      std::int64_t pid;
      std::string user;
      const char* signal;
      const char* level;
      const char* title;
    };
    // The login's own process without sudo, root's through sudo.
    const Case cases[] = {
        {own_sleep, sudo_user, "TERM", "success", "Process stopped"},
        {root_sleep, "root", "KILL", "success", "Process killed"},
        {stubborn, "root", "TERM", "warning", "Still running"},
        {stubborn, "root", "KILL", "success", "Process killed"},
        {root_sleep2, "root", "STOP", "success", "Process paused"},
        {root_sleep2, "root", "CONT", "success", "Process resumed"},
    };
    // The order of the cases matters: the stubborn process must survive TERM before KILL ends it,
    // and STOP comes before CONT. Start ticks are read just before each signal, while the process
    // still exists.
    for (const auto& c : cases) {
      json outcome = h.ok("process_signal", {{"id", "sudo"},
                                             {"pid", c.pid},
                                             {"startTicks", start_ticks(c.pid)},
                                             {"user", c.user},
                                             {"name", "p"},
                                             {"signal", c.signal}});
      EXPECT_EQ(outcome["level"], c.level) << c.signal << " " << outcome;
      EXPECT_EQ(outcome["title"], c.title) << c.signal << " " << outcome;
    }
    EXPECT_FALSE(host_alive(own_sleep));
    EXPECT_FALSE(host_alive(stubborn));
    EXPECT_TRUE(host_alive(root_sleep2));

    // A pid whose start ticks differ from the listed ones is left alone.
    EXPECT_EQ(h.error("process_signal", {{"id", "root"},
                                         {"pid", root_sleep3},
                                         {"startTicks", "1"},
                                         {"user", "root"},
                                         {"name", "p"},
                                         {"signal", "KILL"}}),
              ssh::fill("Process {} has already exited.", root_sleep3));
    // Start ticks of "1" did not match, so the KILL was not sent; this is what protects a process
    // that has taken over a reused pid.
    EXPECT_TRUE(host_alive(root_sleep3));
    // Pid 0 and -1 would signal a process group or every process: refused before anything runs.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}})
      EXPECT_EQ(h.error("process_signal", {{"id", "root"},
                                           {"pid", pid},
                                           {"startTicks", ""},
                                           {"user", "root"},
                                           {"name", "p"},
                                           {"signal", "STOP"}}),
                "Invalid process id.");
    EXPECT_TRUE(host_alive(root_sleep3));
    EXPECT_TRUE(host_alive(busy));
    // "S" is a sleeping process; "T" would show that one of the refused STOP signals had reached
    // it. Just the first letter is compared because ps may add flags, such as "s" for a session
    // leader.
    EXPECT_EQ(trimmed(host_run("ps -o stat= -p " + std::to_string(root_sleep3))).substr(0, 1), "S");
    // A fraction is refused while the arguments are read. Cut down to a whole number, 1.5 would be
    // pid 1, which is init.
    EXPECT_NE(h.error("process_signal", {{"id", "root"},
                                         {"pid", 1.5},
                                         {"startTicks", ""},
                                         {"user", "root"},
                                         {"name", "p"},
                                         {"signal", "KILL"}})
                  .find("expected i64"),
              std::string::npos);
    EXPECT_EQ(h.error("process_signal", {{"id", "nosudo"},
                                         {"pid", root_sleep3},
                                         {"startTicks", ""},
                                         {"user", "root"},
                                         {"name", "p"},
                                         {"signal", "KILL"}}),
              ssh::fill("PID {} belongs to root and this login has no sudo rights (or no sudo "
                        "password is saved).",
                        root_sleep3));
    EXPECT_TRUE(host_alive(root_sleep3));
  }

  {
    SCOPED_TRACE("ports");
    json ports = h.ok("ports_list", {{"id", "root"}});
    ASSERT_EQ(ports["kind"], "ports") << ports;
    EXPECT_EQ(ports["limited"], false);
    const json* web = find_by(ports["ports"], "id", "tcp|0.0.0.0:80");
    ASSERT_TRUE(web) << ports;
    EXPECT_EQ((*web)["exposure"], "everywhere");
    EXPECT_EQ((*web)["unit"], "nginx.service");
    const json* maria = find_by(ports["ports"], "id", "tcp|127.0.0.1:3306");
    ASSERT_TRUE(maria) << ports;
    EXPECT_EQ((*maria)["exposure"], "localhost");
    // The listing still succeeds without sudo, but is marked as limited.
    json limited = h.ok("ports_list", {{"id", "nosudo"}});
    EXPECT_EQ(limited["limited"], true);
  }

  {
    SCOPED_TRACE("services");
    json list = h.ok("services_list", {{"id", "nosudo"}});
    ASSERT_EQ(list["kind"], "systemd") << list;
    const json* nginx = find_by(list["services"], "unit", "nginx.service");
    ASSERT_TRUE(nginx);
    EXPECT_EQ((*nginx)["active"], "active");
    EXPECT_EQ((*nginx)["sub"], "running");
    EXPECT_EQ((*nginx)["enabled"], "enabled");
    const json* apache = find_by(list["services"], "unit", "apache2.service");
    ASSERT_TRUE(apache);
    EXPECT_EQ((*apache)["active"], "inactive");
    EXPECT_EQ((*apache)["enabled"], "disabled");
    // Masked by kSetup, for the running system alone.
    const json* redis = find_by(list["services"], "unit", "redis-server.service");
    ASSERT_TRUE(redis);
    EXPECT_EQ((*redis)["load"], "masked");

    json restarted =
        h.ok("service_action", {{"id", "root"}, {"unit", "nginx.service"}, {"action", "restart"}});
    EXPECT_EQ(restarted["ok"], true) << restarted;
    EXPECT_EQ(restarted["message"], "nginx restarted");
    // systemd reports a simple unit as started once its process is launched, so "exit 1" fails
    // after a successful start. The error therefore depends on looking at the unit's state again
    // afterwards.
    EXPECT_EQ(h.error("service_action", {{"id", "sudo"}, {"unit", "quarn-fail"}, {"action", "start"}}),
              "The unit is failed right after start. See its status and logs for the reason.");
    // apache2 was listed as inactive above: stopping a stopped unit is still a success.
    json stopped =
        h.ok("service_action", {{"id", "root"}, {"unit", "apache2.service"}, {"action", "stop"}});
    EXPECT_EQ(stopped["ok"], true);
    EXPECT_EQ(stopped["message"], "apache2 stopped");
    const std::string unknown = h.error(
        "service_action", {{"id", "root"}, {"unit", "quarn-none.service"}, {"action", "start"}});
    EXPECT_NE(unknown.find("not found"), std::string::npos) << unknown;
    // A unit name holding a NUL never reaches the server, where the shell read a cut script.
    EXPECT_EQ(h.error("service_action",
                      {{"id", "root"}, {"unit", std::string("nginx\0.service", 14)}, {"action", "stop"}}),
              "invalid args `unit` for command `service_action`: `unit` holds a NUL character, "
              "which a server command cannot carry.");
    EXPECT_EQ(
        h.error("service_action", {{"id", "nosudo"}, {"unit", "nginx.service"}, {"action", "stop"}}),
        "Managing services needs root. This login has no sudo rights, or no sudo password is "
        "saved for it.");
    // Neither the unit name with the NUL nor the login without sudo stopped nginx.
    EXPECT_EQ(trimmed(host_run("systemctl is-active nginx")), "active");
    // Action names are case-sensitive: "Stop" is refused as an argument, before it could act as
    // "stop".
    EXPECT_NE(
        h.error("service_action", {{"id", "root"}, {"unit", "nginx.service"}, {"action", "Stop"}})
            .find("unknown variant"),
        std::string::npos);

    json inspection = h.ok("service_inspect", {{"id", "nosudo"}, {"unit", "nginx.service"}});
    EXPECT_NE(inspection["status"].get<std::string>().find("nginx.service"), std::string::npos);
    const std::string logs = inspection["logs"];
    EXPECT_FALSE(logs.empty());
    // Counts line ends, so the inspection returns at most 300 complete log lines.
    EXPECT_LE(std::ranges::count(logs, '\n'), 300);

    const std::uint64_t channel = 71;
    json stream = h.ok("service_follow", {{"id", "root"},
                                          {"unit", "quarn-tick.service"},
                                          {"onEvent", {{"$channel", channel}}}});
    ASSERT_TRUE(stream.is_string());
    // Lines arrive in the background, so the messages so far are searched again until one holds
    // the tick.
    EXPECT_TRUE(test::wait_until([&] {
      for (const auto& m : h.messages(channel))
        if (m["event"] == "lines" && m["data"].dump().find("quarn-tick") != std::string::npos)
          return true;
      return false;
    })) << "no journal line of the ticking unit";
    h.ok("stream_stop", {{"id", stream}});
    // The exit message must be the last on the channel: a line delivered after it would keep this
    // from holding.
    EXPECT_TRUE(test::wait_until([&] {
      auto all = h.messages(channel);
      return !all.empty() && all.back() == json{{"event", "exit"}, {"data", -2}};
    }));
    // pgrep never lists itself; the shell that runs it holds the pattern in its own arguments, so
    // the pattern is split.
    EXPECT_TRUE(test::wait_until(
        [&] { return trimmed(host_run("pgrep -f 'quarn-strea[m]-' || true")).empty(); },
        std::chrono::seconds(10)));
  }

  {
    SCOPED_TRACE("no ss, then installed");
    // Other packages depend on iproute2, so dpkg removes it only when forced.
    host_run("dpkg -r --force-depends iproute2");
    // A missing ss is a reply of its own kind with no other field, which sets it apart from an
    // error or an empty list of ports.
    EXPECT_EQ(h.ok("ports_list", {{"id", "root"}}), json({{"kind", "noSs"}}));
    host_run("apt-get update -q");
    // The long limit covers downloading and installing the package; success is a null reply.
    EXPECT_EQ(h.ok("install_ss", {{"id", "root"}}, std::chrono::seconds(600)), nullptr);
    json back = h.ok("ports_list", {{"id", "root"}});
    EXPECT_EQ(back["kind"], "ports");
    EXPECT_FALSE(back["ports"].empty());
  }
}

}  // namespace
}  // namespace quarn
