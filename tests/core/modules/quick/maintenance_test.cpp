// The maintenance actions' pure parts: the update listing reader and install commands, swap and
// swappiness scripts, the time zone and host name checks, power commands, the reboot wait's
// tries, and the public address reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/modules/quick/power.hpp"
#include "core/modules/quick/public_ip.hpp"
#include "core/modules/quick/swap.hpp"
#include "core/modules/quick/time_host.hpp"
#include "core/modules/quick/updates.hpp"
#include "core/ssh/tree_stop.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::quick {
namespace {

// A package line needs all its fields: name, current version, available version and flag. "short"
// lacks the flag and is dropped, which leaves three of the four, while "odd" stays although its
// versions are empty or blank.
TEST(UpdatesList, LinesAndMarkers) {
  const auto info = parse_updates_list(
      "PM|apt\n"
      "PKG|libc6|2.36-9+deb12u4|2.36-9+deb12u7|1\n"
      "PKG|tzdata|2024a-0|2025b-0| \n"
      "PKG|short|1|2\n"
      "PKG|odd||  |1 \n"
      "CHECKED|1700000000\nEND|1\n");
  EXPECT_TRUE(info.complete);
  EXPECT_EQ(info.manager, "apt");
  ASSERT_EQ(info.packages.size(), 3u);
  EXPECT_TRUE(info.packages[0].security);
  EXPECT_EQ(info.packages[0].available, "2.36-9+deb12u7");
  EXPECT_FALSE(info.packages[1].security);
  EXPECT_FALSE(info.packages[2].security);  // "1 " is not the flag
  EXPECT_EQ(info.packages[2].available, "  ");
  EXPECT_EQ(info.security_count, 1u);
  EXPECT_EQ(info.checked, 1700000000.0);
  // An empty or negative time is read as no time, so it cannot show up as a check made in 1970.
  EXPECT_FALSE(parse_updates_list("PM|apt\nCHECKED|\nEND|1\n").checked);
  EXPECT_FALSE(parse_updates_list("PM|apt\nCHECKED|-4\n").checked);
  // Without the END line the listing counts as cut off, even though its packages were read.
  EXPECT_FALSE(parse_updates_list("PM|apt\nPKG|a|1|2|0\n").complete);
  // For apk the name field carries the version as well, and the empty version fields are kept as
  // empty strings.
  const auto apk = parse_updates_list("PM|apk\nPKG|musl-1.2.4-r3|||0\nEND|1\n");
  EXPECT_EQ(apk.packages[0].name, "musl-1.2.4-r3");
  EXPECT_EQ(apk.packages[0].current, "");
}

// The listing under dash with a stand-in for each package tool that fails as the real one does:
// the error is the tool's own lines, once, and never a list that reads as up to date.
TEST(UpdatesList, AFailingToolIsAnErrorWithItsWords) {
  test::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directories(bin);
  // The script's PATH will hold this folder alone, so it gets these helpers but cannot reach the
  // package managers of the machine that runs the test.
  for (const char* tool : {"awk", "grep", "tail", "sed", "stat", "date", "head", "cat", "tr"})
    std::filesystem::create_symlink(std::string("/usr/bin/") + tool, bin + "/" + tool);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  struct Case {
    std::string tool, body, words, not_words;
  };
  const std::string broken = "E: Malformed entry 1 in list file /etc/apt/sources.list.d/broken.list (Component)\n"
                             "E: The list of sources could not be read.\n";
  const std::vector<Case> cases = {
      // A login other than root: the simulation's note first, and every error line twice.
      {"apt-get",
       "printf 'NOTE: This is only a simulation!\\n      apt-get needs root privileges for real execution.\\n"
       "      Keep also in mind that locking is deactivated,\\n      so don'\\''t depend on the relevance to the "
       "real current situation!\\nReading package lists...\\n%s%s' '" + broken + "' '" + broken + "'; exit 100",
       broken, "NOTE"},
      {"dnf", "echo 'Error: Failed to download metadata for repo' >&2; exit 1",
       "Error: Failed to download metadata for repo\n", "PKG|"},
      {"apk", "echo 'ERROR: unable to select packages' >&2; exit 1", "ERROR: unable to select packages\n", "PKG|"},
  };
  for (const auto& c : cases) {
    for (const char* t : {"apt-get", "dnf", "apk"}) std::filesystem::remove(bin + "/" + t);
    std::ofstream(bin + "/" + c.tool) << "#!/bin/sh\n" << c.body << "\n";
    std::filesystem::permissions(bin + "/" + c.tool, std::filesystem::perms::owner_all);
    std::ofstream(dir.path() + "/s.sh") << "PATH=" << bin << "\n" << kQuickUpdatesScript;
    const std::string d = dir.path();
    const int status = std::system(("/bin/dash " + d + "/s.sh >" + d + "/out 2>" + d + "/err").c_str());
    const auto err = slurp(d + "/err");
    EXPECT_NE(WEXITSTATUS(status), 0) << c.tool;
    EXPECT_EQ(err, c.words) << c.tool;
    EXPECT_EQ(slurp(d + "/out").find(c.not_words), std::string::npos) << c.tool;
    // Even if a caller looked only at stdout, the listing must not read as a finished one with
    // nothing to update.
    EXPECT_FALSE(parse_updates_list(slurp(d + "/out")).complete) << c.tool;
  }
}

TEST(UpdatesList, CapturedAptListing) {
  // The listing script's output on a Debian 12 host with pending security updates.
  const auto info = parse_updates_list(test::read_fixture("quick/updates_apt.txt"));
  EXPECT_TRUE(info.complete);
  EXPECT_EQ(info.manager, "apt");
  ASSERT_EQ(info.packages.size(), 13u);
  EXPECT_EQ(info.packages[0].name, "login");
  EXPECT_EQ(info.packages[0].current, "1:4.13+dfsg1-1+deb12u2");
  EXPECT_EQ(info.packages[0].available, "1:4.13.1+dfsg1-0+deb12u1");
  EXPECT_EQ(info.packages[12].name, "tzdata");
  EXPECT_EQ(info.security_count, 13u);
  EXPECT_EQ(info.checked, 1797589530.0);
  // With the security choice the packages are named one by one, in the order of the listing. All
  // 13 are security updates here, so all 13 names appear.
  EXPECT_EQ(*install_updates_command(info, true),
            "export DEBIAN_FRONTEND=noninteractive; apt-get update -q && apt-get install "
            "--only-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "
            "'login' 'liblzma5' 'libzstd1' 'zlib1g' 'libapt-pkg6.0' 'apt' 'libpam0g' "
            "'libpam-modules-bin' 'libpam-modules' 'libpam-runtime' 'passwd' 'libpcre2-8-0' 'tzdata'");
}

// For apt, a full upgrade names no packages, while a security upgrade is built from the list.
// There "tzdata" falls out for its missing flag and "x;rm -rf /" for its characters; the colon in
// "libssl3:amd64" is allowed because apt uses it for the architecture.
TEST(UpdatesInstall, CommandsByManager) {
  UpdatesInfo apt;
  apt.manager = "apt";
  apt.packages = {{"libc6", "1", "2", true}, {"x;rm -rf /", "1", "2", true}, {"tzdata", "1", "2", false},
                  {"libssl3:amd64", "1", "2", true}};
  EXPECT_EQ(*install_updates_command(apt, false),
            "export DEBIAN_FRONTEND=noninteractive; apt-get update -q && apt-get -y -o "
            "Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold dist-upgrade");
  EXPECT_EQ(*install_updates_command(apt, true),
            "export DEBIAN_FRONTEND=noninteractive; apt-get update -q && apt-get install "
            "--only-upgrade -y -o Dpkg::Options::=--force-confdef -o "
            "Dpkg::Options::=--force-confold 'libc6' 'libssl3:amd64'");
  // When no name passes the check the answer is an error, not an install command with an empty
  // package list.
  apt.packages = {{"bad name", "", "", true}, {"", "", "", true}};
  EXPECT_EQ(install_updates_command(apt, true).error(), "There is nothing to install.");
  UpdatesInfo dnf;
  dnf.manager = "dnf";
  // dnf picks the security updates itself through its own option, so the command comes out even
  // though the package list is empty.
  EXPECT_EQ(*install_updates_command(dnf, true), "dnf -y upgrade --security");
  dnf.manager = "yum";
  EXPECT_EQ(*install_updates_command(dnf, false), "yum -y upgrade");
  dnf.manager = "apk";
  // The security choice changes nothing for apk: the command upgrades everything.
  EXPECT_EQ(*install_updates_command(dnf, true), "apk update && apk upgrade");
  for (const char* none : {"none", "", "pacman"}) {
    dnf.manager = none;
    EXPECT_EQ(install_updates_command(dnf, false).error(), "There is nothing to install.") << none;
  }
}

TEST(UpdatesInstall, AutomaticUpdates) {
  // The manager's name is matched exactly, so "APT" is refused like an unsupported one.
  EXPECT_EQ(auto_updates_command("yum", true).error(), "Automatic updates are supported with apt and dnf.");
  EXPECT_EQ(auto_updates_command("APT", true).error(), "Automatic updates are supported with apt and dnf.");
  // Switching off rewrites the whole file with both settings: the package lists are still
  // refreshed, and only the unattended upgrade goes to 0.
  EXPECT_EQ(*auto_updates_command("apt", false),
            "printf '%s\\n' 'APT::Periodic::Update-Package-Lists \"1\";' "
            "'APT::Periodic::Unattended-Upgrade \"0\";' > /etc/apt/apt.conf.d/20auto-upgrades && "
            "echo 'Automatic security updates are off.'");
  const auto on = *auto_updates_command("apt", true);
  EXPECT_NE(on.find("apt-get install -y unattended-upgrades"), std::string::npos);
  EXPECT_NE(on.find("'APT::Periodic::Unattended-Upgrade \"1\";'"), std::string::npos);
  EXPECT_NE(auto_updates_command("dnf", true)->find("systemctl enable --now dnf-automatic.timer"),
            std::string::npos);
}

TEST(Swap, SizesAndScripts) {
  // Both limits are part of the range: 256 and 65536 MB pass, while 255 and 65537 are refused.
  for (std::uint32_t bad : {0u, 255u, 65537u}) EXPECT_TRUE(swap_size_error(bad)) << bad;
  for (std::uint32_t good : {256u, 2048u, 65536u}) EXPECT_FALSE(swap_size_error(good)) << good;
  EXPECT_EQ(*swap_size_error(1), "Choose a size between 256 MB and 64 GB.");
  const auto script = swap_set_script(2048);
  // The size is set on the first line, ahead of the fixed script text that uses it.
  EXPECT_TRUE(script.starts_with("MB=2048\n"));
  EXPECT_NE(script.find("\nexport LC_ALL=C\nF=/swapfile\n"), std::string::npos);
  // The success path keeps one fstab line, written whole in place; the double refusal removes the
  // file and the line.
  EXPECT_NE(script.find("if ! grep -qE '^/swapfile[[:space:]]' /etc/fstab; then\n"
                        "  T=$(mktemp) && cat /etc/fstab > \"$T\" && echo '/swapfile none swap sw 0 0' >> \"$T\" && "
                        "qn_copy \"$T\" /etc/fstab || {\n"),
            std::string::npos);
  EXPECT_NE(script.find("fi\ncat /proc/swaps\necho \"Swap file is active.\"\n"), std::string::npos);
  EXPECT_NE(script.find("    rm -f \"$F\"\n    sed -i '\\|^/swapfile[[:space:]]|d' /etc/fstab\n"), std::string::npos);
  // Values above 200 are lowered to 200, so 250 gives 200 in both places. The running kernel is
  // asked first: if sysctl refuses, the script prints why and exits before it writes the file that
  // would apply the value at every boot.
  EXPECT_EQ(swappiness_script(250),
            "if ! E=$(sysctl -w vm.swappiness=200 2>&1); then printf '%s\\n' \"$E\"; exit 1; fi\n"
            "printf 'vm.swappiness = %s\\n' 200 > /etc/sysctl.d/99-quarn-swappiness.conf\n");
  // The space at the end of the searched text keeps 100 from passing as 10.
  EXPECT_NE(swappiness_script(10).find("vm.swappiness=10 "), std::string::npos);
}

TEST(TimeAndHost, ZoneAndNameChecks) {
  for (const char* good : {"Europe/Berlin", "Etc/GMT+3", "UTC", "America/Argentina/Buenos_Aires"})
    EXPECT_TRUE(is_valid_zone(good)) << good;
  // A leading slash or ".." could lead out of the zone folder, a quote or semicolon could break
  // the shell command, and a leading hyphen could be read as an option.
  for (const char* bad : {"", "/etc/passwd", "Europe/../etc", "Europe/Berlin x", "Europe/Berl'in", "Zone;id", "--help", "-x/y"})
    EXPECT_FALSE(is_valid_zone(bad)) << bad;

  struct Case {
    std::string name;
    // Null stands for a name that is accepted.
    const char* error;
  };
  const std::string part63(63, 'a');
  // The cases also fix which message wins: 254 letters without a dot break the limit for a part as
  // well, but the total length is reported. A dot at either end leaves an empty part, so it gets
  // the message about 1 to 63 characters. The limit itself is tried from both sides, with 63 and
  // 64 letters.
  for (const auto& c : std::vector<Case>{
           {"db1", nullptr},
           {"web-01.example.com", nullptr},
           {part63 + ".b", nullptr},
           {"", "Enter a hostname."},
           {std::string(254, 'a'), "The hostname is too long."},
           {"web-01.example.", "Each part between dots must have 1 to 63 characters."},
           {".web", "Each part between dots must have 1 to 63 characters."},
           {std::string(64, 'a') + ".b", "Each part between dots must have 1 to 63 characters."},
           {"-web.example", "A part cannot start or end with a hyphen."},
           {"web.example-", "A part cannot start or end with a hyphen."},
           {"web_01", "Use only letters, digits, hyphens and dots."},
           {"web 01", "Use only letters, digits, hyphens and dots."},
       }) {
    const auto error = hostname_error(c.name);
    // If an expected error is missing, "(none)" takes its place, so the check fails with a
    // readable text instead of reading an empty optional.
    if (c.error) EXPECT_EQ(error.value_or("(none)"), c.error) << c.name;
    else EXPECT_FALSE(error) << c.name << ": " << *error;
  }
  // Carriage returns, surrounding spaces and blank lines are dropped, and the last zone counts
  // without a line break after it.
  EXPECT_EQ(parse_zone_list("Africa/Abidjan\r\n  Europe/Berlin  \n\n\nUTC"),
            (std::vector<std::string>{"Africa/Abidjan", "Europe/Berlin", "UTC"}));
  EXPECT_NE(set_timezone_command("Etc/GMT+3").find("timedatectl set-timezone -- 'Etc/GMT+3' 2>&1"),
            std::string::npos);
  EXPECT_EQ(set_ntp_command(false), "timedatectl set-ntp false 2>&1");
  EXPECT_TRUE(rename_script("db1.internal.lan").starts_with("NEW='db1.internal.lan'\n"));
}

TEST(Power, Commands) {
  // sysvinit's shutdown refuses -P without -h; systemd's takes both. Going down now falls back to
  // BusyBox's poweroff or reboot; a schedule needs shutdown.
  const auto now_off = *power_command(PowerMode::poweroff, PowerNow{});
  EXPECT_NE(now_off.find("then set -- shutdown -h -P now\nelif command -v poweroff >/dev/null 2>&1; then set -- poweroff\n"),
            std::string::npos);
  EXPECT_NE(power_command(PowerMode::reboot, PowerNow{})->find("set -- shutdown -r now\nelif command -v reboot "),
            std::string::npos);
  // A delay of 0 minutes becomes 1, so a schedule never turns into an immediate shutdown. The
  // branch after it prints an error where the immediate request would try poweroff.
  EXPECT_NE(power_command(PowerMode::poweroff, PowerInMinutes{0})->find("set -- shutdown -h -P +1\nelse printf '%s\\n' "
                                                                       "'This server has no shutdown command to schedule a shut-down with.'"),
            std::string::npos);
  // The delay is capped at 10080 minutes, which is 7 * 24 * 60, or one week: 20000 becomes 10080
  // while 15 passes unchanged.
  EXPECT_NE(power_command(PowerMode::reboot, PowerInMinutes{20000})->find("set -- shutdown -r +10080\n"), std::string::npos);
  EXPECT_NE(power_command(PowerMode::reboot, PowerInMinutes{15})->find("set -- shutdown -r +15\n"), std::string::npos);
  for (const char* good : {"23:59", "00:00", "03:00"})
    EXPECT_NE(power_command(PowerMode::reboot, PowerAt{good})->find(std::string("set -- shutdown -r ") + good + "\n"),
              std::string::npos);
  // The time needs exactly two digits, a colon and two digits within the range of a day. "+1:00"
  // has the right length but a sign for a digit, and "12:00 " is refused for its trailing space,
  // not trimmed.
  for (const char* bad : {"3:00", "24:00", "12:60", "12-00", "1a:00", "+1:00", "12:00 ", "now"})
    EXPECT_EQ(power_command(PowerMode::reboot, PowerAt{bad}).error(), "Enter the time as HH:MM.") << bad;

  auto out = [](std::string text, int code) { return ssh::ExecOutput{std::move(text), "", code}; };
  // The last argument tells whether the server goes down at once. If so, a connection that breaks
  // off without an error text counts as success, because that is what a server going down looks
  // like. For a scheduled request only the QUARN_SENT line counts.
  EXPECT_TRUE(power_sent(out("QUARN_STARTED\nQUARN_SENT\n", 0), true));
  EXPECT_TRUE(power_sent(out("QUARN_STARTED\n", -1), true));  // cut off as the server went down
  EXPECT_TRUE(power_sent(out("", 255), true));
  // The same exit code as above, but here an error text says that the server was never reached, so
  // nothing was sent.
  EXPECT_FALSE(power_sent(ssh::ExecOutput{"", "No response from h:22", -1}, true));
  EXPECT_FALSE(power_sent(ssh::ExecOutput{"QUARN_STARTED\nQUARN_REFUSED\n", "shutdown: invalid option", 1}, true));
  EXPECT_FALSE(power_sent(out("QUARN_STARTED\n", -1), false));
  EXPECT_FALSE(power_sent(out("x QUARN_SENT\n", 0), false));  // a marker counts as a whole line only
  EXPECT_TRUE(power_sent(out("QUARN_STARTED\nQUARN_SENT\n", 0), false));
}

// The request runs under dash with stand-ins for the tools: one refuses, one waits in the
// foreground as sysvinit's shutdown does and writes its pid file, one answers at once.
TEST(Power, ScriptAnswersByWhatTheToolDid) {
  test::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directories(bin);
  auto tool = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  };
  struct Case {
    std::string shutdown;  // empty: no shutdown on the server
    bool sent;
    std::string words;
    bool released = true;  // on a refusal: the marker is given back
  };
  const std::string pid_file = dir.path() + "/shutdown.pid";
  // The tool that hangs writes to a file of its own, which the script does not look at. With
  // shutdown.pid it would be taken for a tool that has accepted the request.
  const std::string hang_file = dir.path() + "/hang.pid";
  const std::vector<Case> cases = {
      {"echo 'shutdown: invalid option -- P' >&2; exit 1", false, "shutdown: invalid option -- P"},
      {"echo $$ > " + pid_file + "; sleep 30", true, ""},
      {"exit 0", true, ""},
      {"", false, "This server has no shutdown command to schedule a restart with."},
      // A tool that does not answer may still go ahead: the marker keeps its hold.
      {"echo $$ > " + hang_file + "; exec sleep 30", false,
       "shutdown did not answer within 10 s. It may still go ahead, so no change that can cut SSH is made on this "
       "server for the next 3 minutes.",
       false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(bin + "/shutdown");
    if (!c.shutdown.empty()) tool("shutdown", c.shutdown);
    auto script = *power_command(PowerMode::reboot, PowerInMinutes{30});
    // The pid file and the run's folder where this machine's own /run is not touched.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"/run/shutdown.pid /var/run/shutdown.pid", pid_file},
                                   {"/run/quarn-power.", dir.path() + "/quarn-power."}})
      for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
        script.replace(at, from.size(), to);
    std::ofstream(dir.path() + "/s.sh") << "PATH=" << bin << ":/usr/bin:/bin\n"
                                        << "quarn_power_release() { echo released >&2; }\n" << script;
    const std::string d = dir.path();
    const int status = std::system(("dash " + d + "/s.sh >" + d + "/out 2>" + d + "/err").c_str());
    auto slurp = [](const std::string& path) {
      std::ifstream in(path);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const ssh::ExecOutput out{slurp(d + "/out"), slurp(d + "/err"), WEXITSTATUS(status)};
    EXPECT_EQ(power_sent(out, false), c.sent) << c.shutdown << ": " << out.stdout_text << out.stderr_text;
    if (!c.sent) {
      EXPECT_NE(out.stderr_text.find(c.words), std::string::npos) << out.stderr_text;
      // Checked in both directions: a clear refusal must give the marker back, and a tool that
      // gave no answer must not.
      EXPECT_EQ(out.stderr_text.find("released") != std::string::npos, c.released) << out.stderr_text;
    }
    for (const auto& file : {pid_file, hang_file}) {
      if (std::ifstream pid{file}; pid) {
        int p = 0;
        pid >> p;
        // The number stays 0 when the file holds none, and kill with 0 would signal the test's
        // whole process group.
        if (p > 0) ::kill(p, SIGTERM);
        std::filesystem::remove(file);
      }
    }
  }
}

// A request that the run's stop ends while the tool has not answered takes its folder (made in
// /run on a server) with it, and leaves the tool running: the server may have taken the request.
// The stop is the run's own, by its tag, with the run in a session of its own as over SSH.
TEST(Power, AStoppedRequestLeavesNoFolderAndTheToolRunning) {
  test::TempDir dir;
  const std::string d = dir.path();
  std::filesystem::create_directories(d + "/bin");
  // Through exec the pid in tool.pid stays that of the sleeping process, which the driver inspects
  // and ends later.
  std::ofstream(d + "/bin/shutdown") << "#!/bin/sh\necho $$ > " << d << "/tool.pid\nexec sleep 30\n";
  std::filesystem::permissions(d + "/bin/shutdown", std::filesystem::perms::owner_all);
  auto script = *power_command(PowerMode::reboot, PowerInMinutes{30});
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/run/shutdown.pid /var/run/shutdown.pid", d + "/shutdown.pid"},
                                 {"/run/quarn-power.", d + "/quarn-power."}})
    for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
      script.replace(at, from.size(), to);
  std::ofstream(d + "/s.sh") << "PATH=" << d << "/bin:/usr/bin:/bin\nquarn_power_release() { :; }\n" << script;
  const std::string tag = ssh::new_run_tag();
  // The stop script knows the run only by this tag; the driver puts the same tag into the
  // environment of s.sh.
  std::ofstream(d + "/stop.sh") << ssh::run_stop_script(tag);
  // Once the tool runs, the run is stopped; then the tool's state is read, and the tool ended.
  const std::string driver =
      "cd '" + d + "' && { QUARN_RUN_TAG=" + tag + " setsid dash s.sh >out 2>err & p=$!; i=0; "
      "until [ -s tool.pid ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done; "
      "setsid sh stop.sh > stop.out; wait $p; t=$(cat tool.pid); "
      "s=$(sed 's/^.*) //' /proc/$t/stat 2>/dev/null | cut -c1); printf '%s\\n' \"${s:-gone}\" > tool.state; "
      "tr '\\0' '\\n' < /proc/$t/environ 2>/dev/null | grep -c '^QUARN_RUN_TAG=' > tool.tagged; "
      "kill \"$t\" 2>/dev/null; true; }";
  // The driver waits up to 200 * 0.05 = 10 seconds for the tool to write its pid, then stops the
  // run and waits for its end before it looks at anything. The state letter is read from /proc
  // behind the last ")", because a process name may itself hold spaces or brackets. The closing
  // "true" keeps the tool's state out of the exit code, so the checks below judge it.
  ASSERT_EQ(std::system(driver.c_str()), 0);
  auto slurp = [&](const std::string& name) {
    std::ifstream in(d + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(slurp("stop.out"), "QUARN_STOPPED\n");
  // "S" is a sleeping process, so the tool is still there; "gone" would mean that it was ended
  // too.
  EXPECT_EQ(slurp("tool.state"), "S\n") << "the stop of the run ended the tool";
  // The tool runs without the run's tag in its environment, so a search for tagged processes
  // passes it by.
  EXPECT_EQ(slurp("tool.tagged"), "0\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(d))
    if (entry.path().filename().string().starts_with("quarn-power.")) left.push_back(entry.path().filename());
  // Comparing the list of names, not a count, makes a failure show which folders stayed behind.
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(RebootWait, ProbeAndTries) {
  // The probe has three parts with a blank line between them: the boot time, the uptime line, of
  // which the first number counts, and the age of process 1. Here 42 is less than 12345.67, so 42
  // is the uptime; if the last part is empty, as below, the uptime line decides alone.
  const auto probe = read_boot_probe({"1700000000\n\n12345.67 99.0\n\n     42\n", "", 0});
  EXPECT_EQ(probe.boot, 1700000000);
  EXPECT_EQ(probe.uptime, 42.0);  // the younger of uptime and process 1
  EXPECT_EQ(read_boot_probe({"1700000000\n\n30.5 1.0\n\n", "", 0}).uptime, 30.5);
  // A failed probe gives no boot time, even if its text could be read.
  EXPECT_FALSE(read_boot_probe({"1700000000\n\n5\n\n5\n", "", 1}).boot);
  EXPECT_FALSE(read_boot_probe({"x\n\n5\n\n5\n", "", 0}).boot);

  // A fake login answering a scripted list of boot probes; the pauses take no time.
  struct Run {
    std::int64_t previous;
    std::vector<std::string> answers;  // the last one repeats
    bool back;
    // Counted up to and including the try that found the new system, or the full limit when none
    // did.
    int tries;
  };
  const std::string old_system = "1700000000\n\n900000.0 1.0\n\n900000\n";
  // A boot time 5 seconds later still counts as the old system, while 6 seconds count as a new
  // boot. That leaves room for a boot time that shifts a little without a restart.
  for (const auto& run : std::vector<Run>{
           {1700000000, {old_system}, false, kRebootTries},
           {1700000000, {old_system, "1700000005\n\n900000\n\n900000\n"}, false, kRebootTries},
           {1700000000, {old_system, old_system, "1700000006\n\n900000\n\n900000\n"}, true, 3},
           // A container keeps the host's boot time: a system younger than the wait is the new one.
           {1700000000, {old_system, old_system, "1700000000\n\n900000.0\n\n3\n"}, true, 3},
           // Unknown earlier boot: the first try that reads any boot time answers.
           {0, {old_system}, true, 1},
           {0, {"garbage", "", old_system}, true, 3},
           {0, {"garbage"}, false, kRebootTries},
       }) {
    int tries = 0;
    double waited = 0;
    // The steps capture the counters by reference, which works because block_on returns before
    // they go out of scope. Time is simulated: each pause adds to waited, and the last step
    // reports 8 seconds plus that sum. In the container case an age of 3 seconds is below this,
    // while the old 900000 is far above.
    RebootWaitSteps steps{
        [&]() -> runtime::Task<ssh::ExecOutput> {
          // The index stops at the last answer: with two answers, the fifth try still reads index
          // 1.
          const auto& text = run.answers[std::min<size_t>(tries, run.answers.size() - 1)];
          ++tries;
          co_return ssh::ExecOutput{text, "", 0};
        },
        [&](std::chrono::seconds d) -> runtime::Task<void> {
          waited += static_cast<double>(d.count());
          co_return;
        },
        [&] { return 8 + waited; }};
    const bool back = runtime::block_on(wait_for_new_boot(std::move(steps), run.previous));
    EXPECT_EQ(back, run.back) << run.previous << " " << run.answers.back();
    // The count shows that the wait ends with the first convincing answer and otherwise uses up
    // its tries.
    EXPECT_EQ(tries, run.tries);
  }
}

TEST(PublicIp, AnswerAndUrl) {
  EXPECT_EQ(read_public_ip("203.0.113.7\n"), "203.0.113.7");
  // The address comes back as it was written, without shortening its zeros.
  EXPECT_EQ(read_public_ip("2001:0db8:85a3:0000:0000:8a2e:0370:7334"), "2001:0db8:85a3:0000:0000:8a2e:0370:7334");
  // Only length and characters are checked, not the form of an address, so 45 letters "a" pass. 45
  // is the longest an IPv6 address can be in text; 46 is refused below.
  EXPECT_EQ(read_public_ip(std::string(45, 'a')), std::string(45, 'a'));
  for (const std::string& bad : {std::string(46, '1'), std::string(""), std::string("  \n"),
                                std::string("host.example.com"), std::string("<html>403</html>"),
                                std::string("1.2.3.4 5.6.7.8")})
    EXPECT_FALSE(read_public_ip(bad)) << bad;
  // wget runs only if curl is missing or fails. Both get a limit of 5 seconds and drop their error
  // output, so what is left to read is the answer.
  EXPECT_EQ(public_ip_command("https://x.example/ip"),
            "curl -fsS -m 5 'https://x.example/ip' 2>/dev/null || wget -qO- -T 5 'https://x.example/ip' 2>/dev/null");
  for (const char* good : {"https://api.ipify.org", "http://10.213.4.1:8080/ip?format=text"})
    EXPECT_TRUE(is_safe_url(good)) << good;
  // Apart from http or https, a URL needs a host and may hold no spaces, quotes or shell
  // characters, since it ends up in the command above.
  for (const char* bad : {"ftp://x", "https://", "http:///x", "https://x/$(id)", "https://x/'a'", "https://x y", "file:///etc/passwd"})
    EXPECT_FALSE(is_safe_url(bad)) << bad;
}

}  // namespace
}  // namespace quarn::quick
