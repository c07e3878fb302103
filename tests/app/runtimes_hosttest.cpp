// The runtime scan and the vendors' release lists on the isolated test host, through the IPC
// commands: Debian's node and php8.2 for root, a sudo and a no-sudo login, another user's nvm node
// listed from its path and never run, and the release lists fetched by the guest's curl from a
// stand-in web server on this machine's end of the link (the guest reaches nothing else).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "core/modules/runtimes/nvm.hpp"
#include "tests/app/stand_in_web.hpp"
#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

// Finds an install by its id, which is the kind, a colon and the path, such as node:/usr/bin/node.
// The result points into the given scan and is null when nothing matches, so the scan must outlive
// the pointer and stay unchanged. Passing a temporary works only when the result is tested within
// the same statement.
const json* install(const json& scan, const std::string& id) {
  for (const auto& i : scan["installs"])
    if (i["id"] == id) return &i;
  return nullptr;
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is flushed and the file closed before the function returns.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Official-looking builds for the stand-in download sites: stub programs that print their
// version, packed as the vendors pack them, with checksum files that are right, wrong or lack the
// archive's line.
// A signed, empty apt archive in the shape of the Debian PHP archive (key at /php/apt.gpg),
// signed by a key made for this run; a second key with another fingerprint at /other/. Answers
// the first key's fingerprint.
std::string make_php_archive(const std::filesystem::path& root) {
  // apt checks the signature on InRelease first and then the Packages file against the size and
  // SHA-256 listed there, so the script writes Packages, Release and InRelease in that order. The
  // date is printed under LC_ALL=C because Release needs English day and month names. In gpg's
  // colon output the first fpr record belongs to the primary key and holds the fingerprint in
  // field 10. The private keys go with the GNUPGHOME folder once both public keys are exported.
  const std::string script = R"~(set -e
cd "$1"; export GNUPGHOME="$1/gnupg"; mkdir -m 0700 -p "$GNUPGHOME"
gpg --batch --passphrase '' --quick-gen-key 'Quarn stand-in archive <archive@quarn.test>' ed25519 sign never 2>/dev/null
gpg --batch --passphrase '' --quick-gen-key 'Quarn other key <other@quarn.test>' ed25519 sign never 2>/dev/null
mkdir -p php/dists/bookworm/main/binary-amd64 other
# One package entry: apt lists a source in its policy only when its index holds something.
printf 'Package: quarn-stand-in\nVersion: 1.0\nArchitecture: all\nMaintainer: Quarn <archive@quarn.test>\nFilename: pool/quarn-stand-in_1.0_all.deb\nSize: 1\nSHA256: %s\nDescription: stand-in\n' \
  0000000000000000000000000000000000000000000000000000000000000000 > php/dists/bookworm/main/binary-amd64/Packages
{ echo "Origin: quarn-stand-in"; echo "Suite: bookworm"; echo "Codename: bookworm"
  echo "Date: $(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S UTC')"; echo "Architectures: amd64"; echo "Components: main"
  echo "SHA256:"; echo " $(sha256sum < php/dists/bookworm/main/binary-amd64/Packages | cut -d' ' -f1) $(wc -c < php/dists/bookworm/main/binary-amd64/Packages) main/binary-amd64/Packages"
} > php/dists/bookworm/Release
gpg --batch --yes --local-user archive@quarn.test --clearsign -o php/dists/bookworm/InRelease php/dists/bookworm/Release
gpg --batch --export archive@quarn.test > php/apt.gpg
gpg --batch --export other@quarn.test > other/apt.gpg
gpg --batch --with-colons --list-keys archive@quarn.test | awk -F: '$1=="fpr"{print $10; exit}' > fpr
rm -rf "$GNUPGHOME"
)~";
  // With sh -c, the word after the script becomes $0 and the folder becomes $1, which the script
  // enters first. This is an EXPECT because ASSERT can't be used in a function that returns a
  // value; the caller stops the test by checking the fingerprint's length instead.
  EXPECT_EQ(std::system(("sh -c " + ssh::shell_single_quote(script) + " archive " +
                         ssh::shell_single_quote(root.string()))
                            .c_str()),
            0);
  std::ifstream in(root / "fpr");
  std::string fpr;
  // getline drops the line break and leaves the string empty if the file is missing.
  std::getline(in, fpr);
  return fpr;
}

// Lays the files out as the sites serve them: Node.js under dist, Go under golang/go and Bun under
// gh with GitHub's release path. The three Node.js builds differ only in their checksum file:
// 22.11.0 has the true digest, 22.12.0 has zeros, and 22.13.0 lists only the arm64 archive. Go's
// .sha256 file is a bare digest without a file name. The Bun zip contains the bun program alone,
// with no bunx.
void make_builds(const std::filesystem::path& root) {
  const std::string script = R"~(set -e
cd "$1"
stub() { mkdir -p "$(dirname "$1")"; printf '#!/bin/sh\necho "%s"\n' "$2" > "$1"; chmod 0755 "$1"; }
for v in 22.11.0 22.12.0 22.13.0; do
  d=node-v$v-linux-x64; mkdir -p dist/v$v w/$d/bin
  stub w/$d/bin/node v$v; stub w/$d/bin/npm 10.9.0; stub w/$d/bin/npx 10.9.0
  tar -czf dist/v$v/$d.tar.gz -C w $d
done
(cd dist/v22.11.0 && sha256sum node-v22.11.0-linux-x64.tar.gz > SHASUMS256.txt)
echo "0000000000000000000000000000000000000000000000000000000000000000  node-v22.12.0-linux-x64.tar.gz" > dist/v22.12.0/SHASUMS256.txt
echo "1111  node-v22.13.0-linux-arm64.tar.gz" > dist/v22.13.0/SHASUMS256.txt
mkdir -p w/go/bin golang/go; stub w/go/bin/go "go version go1.22.5 linux/amd64"; stub w/go/bin/gofmt x
tar -czf golang/go/go1.22.5.linux-amd64.tar.gz -C w go
sha256sum golang/go/go1.22.5.linux-amd64.tar.gz | cut -d' ' -f1 > golang/go/go1.22.5.linux-amd64.tar.gz.sha256
b=gh/oven-sh/bun/releases/download/bun-v1.1.34; mkdir -p $b w/bun-linux-x64; stub w/bun-linux-x64/bun 1.1.34
(cd w && python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],"w"); z.write("bun-linux-x64/bun"); z.close()' ../$b/bun-linux-x64.zip)
(cd $b && sha256sum bun-linux-x64.zip > SHASUMS256.txt)
rm -rf w
)~";
  // set -e makes the script end with a nonzero status at the first command that fails, and
  // std::system passes that on.
  ASSERT_EQ(std::system(("sh -c " + ssh::shell_single_quote(script) + " builds " +
                         ssh::shell_single_quote(root.string()))
                            .c_str()),
            0);
}

// One long test whose blocks share the guest and the harness, so their order is part of the test.
// The Go build installed in the second block is the folder that the references block copies and
// searches for, the PHP default chosen in one block is expected after the reinstall, and Debian's
// nodejs package is removed last because earlier blocks scan it and switch back to it.
TEST(RuntimesTestHost, ScanForThreeLoginsAndReleaseLists) {
  test::reset_testhost();
  const std::string sudo_user = test::require_env("QUARN_TESTHOST_NOPASSWD_USER");
  const std::string nosudo_user = test::require_env("QUARN_TESTHOST_NOSUDO_USER");
  const std::string other = test::require_env("QUARN_TESTHOST_KEY_USER");
  // Another user's nvm node: a program that would leave a marker if anyone ran it.
  const std::string other_node = "/home/" + other + "/.nvm/versions/node/v18.19.0/bin/node";
  // The program belongs to the other user, and /tmp is opened to all logins so that a run under
  // whichever account could leave the marker. Removing the marker comes last, so one left by an
  // earlier run can't be taken for a new one.
  host_run("set -e; d=$(dirname " + other_node + "); mkdir -p $d; "
           "printf '#!/bin/sh\\ntouch /tmp/quarn-other-node-ran\\necho v18.19.0\\n' > " + other_node +
           "; chmod 0755 " + other_node + "; chown -R " + other + ": /home/" + other + "/.nvm; "
           "chmod 0777 /tmp; rm -f /tmp/quarn-other-node-ran");
  // Sessions read /etc/default/locale: apt then prints its field names in German.
  host_run("sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen && locale-gen >/dev/null 2>&1; "
           "echo LANG=de_DE.UTF-8 > /etc/default/locale");

  // The process id keeps runs at the same time apart; remove_all clears what an earlier process
  // with the same id may have left.
  const std::filesystem::path root = test::require_env("QUARN_BINARY_DIR") + "/runtimes-stand-in-" +
                                     std::to_string(getpid());
  std::filesystem::remove_all(root);
  // 22.11.0 has only an x64 build, 21.7.3 only an arm64 build and no LTS name, and 20.18.0 has
  // both. The available versions block relies on exactly these differences.
  write_file(root / "dist/index.json",
             R"([{"version":"v22.11.0","files":["linux-x64"],"lts":"Jod"},)"
             R"({"version":"v21.7.3","files":["linux-arm64"],"lts":false},)"
             R"({"version":"v20.18.0","files":["linux-x64","linux-arm64"],"lts":"Iron"}])");
  // The release candidate is here to be filtered out: only the two finished versions may come
  // back.
  write_file(root / "dl/index.html", R"([{"version": "go1.22.5"}, {"version": "go1.21.12"}, {"version": "go1.23rc1"}])");
  // No GitHub release list: the Bun list falls back to the npm registry's document.
  write_file(root / "npm/bun", R"({"versions":{"1.1.34":{"version":"1.1.34"},"1.0.36":{"version":"1.0.36"}}})");
  make_builds(root);
  const std::string archive_fpr = make_php_archive(root);
  // A fingerprint of this length is 40 hex digits. An archive script that failed gives a shorter
  // or empty string and stops the test before it can be used as the expected key.
  ASSERT_EQ(archive_fpr.size(), 40u);
  const std::string link = test::require_env("QUARN_TESTHOST_LINK_ADDR");
  // The port comes from the process id, so process 4321 gets 18321. The two servers started later
  // use the ranges from 19000 and 20000, which keeps the three apart within one run.
  test::StandInWeb stand_in(root, link, 18000 + getpid() % 1000);
  // One server plays several sites by path prefix. The Node.js and Go lists are at its root, the
  // npm registry under /npm, the Go archives under /golang and GitHub's downloads under /gh.
  // Nothing exists under /github, which is what sends the Bun list to npm.
  setenv("QUARN_NODEJS_URL", stand_in.url.c_str(), 1);
  setenv("QUARN_GO_URL", stand_in.url.c_str(), 1);
  setenv("QUARN_GITHUB_API_URL", (stand_in.url + "/github").c_str(), 1);
  setenv("QUARN_NPM_REGISTRY_URL", (stand_in.url + "/npm").c_str(), 1);
  setenv("QUARN_GO_DL_URL", (stand_in.url + "/golang").c_str(), 1);
  setenv("QUARN_GITHUB_URL", (stand_in.url + "/gh").c_str(), 1);

  test::HostHarness h({test::testhost_server("root", "root"),
                       test::testhost_server("sudo", sudo_user),
                       test::testhost_server("nosudo", nosudo_user)});
  {
    SCOPED_TRACE("scan");
    for (const char* id : {"root", "sudo", "nosudo"}) {
      SCOPED_TRACE(id);
      json scan = h.ok("rt_scan", {{"id", id}});
      EXPECT_TRUE(scan["complete"]);
      // Counts as true for root as well, which needs no sudo.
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
      // The stub would print this same version if it were run, so the value alone proves nothing;
      // the marker check at the end of the block does.
      EXPECT_EQ((*theirs)["version"], "18.19.0");
      EXPECT_EQ((*theirs)["origin"]["label"], "nvm (" + other + ")");
    }
    // Another user's node is not run for its npm packages either.
    const std::string other_bin = other_node.substr(0, other_node.rfind('/'));
    // The refusal arrives as the text of a successful reply, unlike the folder with dots below,
    // which is an error.
    EXPECT_EQ(trimmed(h.ok("rt_npm_globals", {{"id", "root"}, {"binDir", other_bin}})),
              "This Node.js belongs to another user, so Quarn does not run it.");
    EXPECT_EQ(h.error("rt_npm_globals", {{"id", "root"}, {"binDir", other_bin + "/../.."}}),
              "Invalid folder.");
    EXPECT_NE(h.ok("rt_npm_globals", {{"id", "root"}, {"binDir", "/usr/bin"}}).get<std::string>().find("npm"),
              std::string::npos);  // Debian's node without npm: the shell's own message
    // ls prints nothing and fails when the marker is absent, so "never" covers the three scans as
    // well as the npm query.
    EXPECT_EQ(trimmed(host_run("ls /tmp/quarn-other-node-ran 2>/dev/null || echo never")), "never");
  }
  {
    SCOPED_TRACE("install, default and removal");
    // In ls -l output field 9 is the link's name and field 11 its target. ls sorts by name, so the
    // whole string can be compared.
    const auto links = [] { return trimmed(host_run("ls -l /usr/local/bin | awk '/->/{print $9, $11}'")); };
    // Starts an install through the sudo login and returns the task id, not the outcome; task_end
    // gives the final state and task_log the text.
    const auto install_task = [&](const char* kind, const char* version, const char* arch, bool make_default) {
      return h.ok("rt_install", {{"id", "sudo"}, {"kind", kind}, {"version", version}, {"arch", arch},
                                 {"makeDefault", make_default}, {"title", nullptr}})
          .get<std::string>();
    };
    std::string task = install_task("node", "22.11.0", "x64", true);
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_NE(h.task_log(task).find("SHA-256 verified: "), std::string::npos);
    EXPECT_EQ(links(), "node /opt/quarn/runtimes/node/22.11.0/bin/node\n"
                       "npm /opt/quarn/runtimes/node/22.11.0/bin/npm\n"
                       "npx /opt/quarn/runtimes/node/22.11.0/bin/npx");
    // The archive was packed by the user running this test, and tar run as root restores the
    // stored owner by default. The check shows that root owns the folders and the program and that
    // only root can write to them.
    EXPECT_EQ(trimmed(host_run("stat -c '%U %a' /opt/quarn /opt/quarn/runtimes /opt/quarn/runtimes/node "
                               "/opt/quarn/runtimes/node/22.11.0/bin/node")),
              "root 755\nroot 755\nroot 755\nroot 755");
    json scan = h.ok("rt_scan", {{"id", "sudo"}});
    // Points into scan and is used again further down to make this build the default, so scan must
    // not be reassigned before then.
    const json* quarn = install(scan, "node:/opt/quarn/runtimes/node/22.11.0/bin/node");
    ASSERT_TRUE(quarn) << scan["installs"];
    // The node found on the path is the link in /usr/local/bin, and realPath is where it leads.
    EXPECT_EQ(scan["systemDefault"]["node"]["realPath"], "/opt/quarn/runtimes/node/22.11.0/bin/node");

    // A wrong and a missing published checksum: nothing unpacked, links unchanged.
    for (auto [version, published] : {std::pair{"22.12.0", "0000000000000000000000000000000000000000000000000000000000000000"},
                                      std::pair{"22.13.0", "<none>"}}) {
      task = install_task("node", version, "x64", true);
      EXPECT_EQ(h.task_end(task), "failed");
      EXPECT_NE(h.task_log(task).find(std::string("SHA-256 mismatch for node-v") + version +
                                      "-linux-x64.tar.gz: published " + published + ", downloaded "),
                std::string::npos)
          << h.task_log(task);
      // The star after the version also catches half-finished folders with a suffix, and the
      // second pattern catches work folders in /tmp. The closing true keeps ls from failing the
      // command when nothing is there, which is the expected case.
      EXPECT_EQ(trimmed(host_run(std::string("ls -d /opt/quarn/runtimes/node/") + version + "* /tmp/quarn-rt.* 2>/dev/null; true")), "");
    }
    EXPECT_NE(links().find("node /opt/quarn/runtimes/node/22.11.0/bin/node"), std::string::npos);

    task = install_task("go", "1.22.5", "amd64", false);
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // Run by its full path because makeDefault was false, and the missing link is the second half
    // of the check.
    EXPECT_EQ(trimmed(host_run("/opt/quarn/runtimes/go/1.22.5/bin/go version; test -e /usr/local/bin/go || echo no link")),
              "go version go1.22.5 linux/amd64\nno link");
    // A kind folder that others can write to stops the install before anything is fetched.
    host_run("chmod 0777 /opt/quarn/runtimes/go");
    task = install_task("go", "1.22.5", "amd64", true);
    EXPECT_EQ(h.task_end(task), "failed");
    // Version 1.22.5 is already installed at this point, yet the reason given has to be the
    // folder's mode.
    EXPECT_NE(h.task_log(task).find("/opt/quarn/runtimes/go is not a folder that only root can change; nothing was installed."),
              std::string::npos) << h.task_log(task);
    host_run("chmod 0755 /opt/quarn/runtimes/go");
    // Bun's unzip comes through `need` and the apt proxy.
    task = install_task("bun", "1.1.34", "x64", true);
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // The zip held only bun, so the install itself has to provide bunx. The stub prints its
    // version whatever the arguments are, and readlink shows that the link goes to the copy inside
    // the runtime's own bin folder.
    EXPECT_EQ(trimmed(host_run("bunx --version; readlink /usr/local/bin/bunx")), "1.1.34\n/opt/quarn/runtimes/bun/1.1.34/bin/bunx");

    // Back to Debian's node: the links go.
    const std::string answer = h.ok("rt_set_default", {{"id", "sudo"}, {"kind", "node"}, {"path", "/usr/bin/node"},
                                                       {"binDir", "/usr/bin"}, {"version", "18.20.4"}});
    EXPECT_EQ(answer, "node -v -> v18.20.4 (/usr/bin/node)");
    // The targets of the npm and npx links contain /node/ as well, so one search covers all three
    // links.
    EXPECT_EQ(links().find("node"), std::string::npos) << links();
    // A build in a user's home is never linked for root, nor run.
    const std::string mine = "/home/" + nosudo_user + "/mynode/bin";
    // Run as the plain user, so the folder and the program belong to that account; ownership is
    // what the next call must object to, even though root asks.
    host_run("mkdir -p " + mine + " && printf '#!/bin/sh\ntouch /tmp/quarn-user-node-ran\necho v22.11.0\n' > " + mine +
                 "/node && chmod 0755 " + mine + "/node",
             nosudo_user);
    EXPECT_EQ(h.error("rt_set_default", {{"id", "root"}, {"kind", "node"}, {"path", mine + "/node"},
                                         {"binDir", mine}, {"version", "22.11.0"}}),
              mine + " is not owned by root, so it cannot be the system default.");
    // ls names whichever of the two exists, the marker or a new link. The final echo proves that
    // the command ran at all.
    EXPECT_EQ(trimmed(host_run("ls /tmp/quarn-user-node-ran /usr/local/bin/node 2>/dev/null; echo end")), "end");
    EXPECT_EQ(h.error("rt_set_default", {{"id", "root"}, {"kind", "node"}, {"path", "/usr/bin/node"},
                                         {"binDir", "/usr/bin"}, {"version", "v18"}}),
              "That install cannot be made the default.");
    // Makes the Quarn build the default again, so that the uninstall below has live links to clean
    // up.
    EXPECT_NE(h.ok("rt_set_default", {{"id", "root"}, {"kind", "node"}, {"path", quarn->at("path")},
                                      {"binDir", quarn->at("binDir")}, {"version", "22.11.0"}})
                  .get<std::string>()
                  .find("v22.11.0"),
              std::string::npos);

    task = h.ok("rt_uninstall", {{"id", "sudo"}, {"kind", "node"}, {"version", "22.11.0"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // Only grep's count is left in the output: the emptied node folder lists nothing, and no link
    // name or target contains node. The Bun links stay and don't match.
    EXPECT_EQ(trimmed(host_run("ls /opt/quarn/runtimes/node; ls -l /usr/local/bin | grep -c node")), "0");
    // Removing a version that is already gone must end as a failed task, not as a silent success.
    EXPECT_EQ(h.task_end(h.ok("rt_uninstall", {{"id", "sudo"}, {"kind", "node"}, {"version", "22.11.0"}})), "failed");
    // The scan reported apt-get for this host. The refusal is an error reply, so no task is
    // started.
    EXPECT_EQ(h.error("rt_remove_package", {{"id", "sudo"}, {"package", "nodejs"}, {"manager", "pacman"}, {"title", nullptr}}),
              "That package cannot be removed from here.");
  }
  {
    SCOPED_TRACE("references to an install folder");
    const std::string old_go = "/opt/quarn/runtimes/go/1.22.5", new_go = "/opt/quarn/runtimes/go/1.23.0";
    // A plain user's crontab line whose comment holds an escape and a reference line of its own:
    // under dash's echo it named a file that the rewrite would then edit as root.
    const std::string forged_tail = " # \\nREF|file|/etc/hostname|1:forged";
    // The tail holds a backslash followed by the letter n, not a line break. An echo that expands
    // escapes would split this into two lines, and the second would read as a separate record.
    const std::string cron_line = "0 1 * * * " + old_go + "/bin/go version" + forged_tail;
    // The new folder is a copy of the old one, so the unit can really start from it after the
    // rewrite. RemainAfterExit keeps the oneshot unit active once its command has ended, which
    // gives the rewrite a running unit to report. The link quarn-link.service leads to the same
    // unit file and must not count as another reference, and the second crontab line must come
    // through untouched.
    host_run("set -e; cp -a " + old_go + " " + new_go + "; mkdir -p /etc/systemd/system/quarn-ref.service.d; "
             "printf '[Service]\\nType=oneshot\\nRemainAfterExit=yes\\nExecStart=" + old_go + "/bin/go version\\n' > /etc/systemd/system/quarn-ref.service; "
             "printf '[Service]\\nEnvironment=GOROOT=" + old_go + "\\n' > /etc/systemd/system/quarn-ref.service.d/override.conf; "
             "ln -sf /etc/systemd/system/quarn-ref.service /etc/systemd/system/quarn-link.service; "
             "systemctl daemon-reload; systemctl start quarn-ref.service; "
             "printf '%s\\n' " + ssh::shell_single_quote(cron_line) + " '0 2 * * * true' | crontab -u " + nosudo_user + " -");
    json refs = h.ok("rt_refs_find", {{"id", "sudo"}, {"oldPath", old_go}});
    // The unit, its override and the crontab; the linked name isn't listed separately.
    ASSERT_EQ(refs.size(), 3u) << refs;
    EXPECT_EQ(refs[0], json({{"isCron", false}, {"target", "/etc/systemd/system/quarn-ref.service"},
                             {"title", "/etc/systemd/system/quarn-ref.service"}, {"lines", {"4:ExecStart=" + old_go + "/bin/go version"}}}));
    EXPECT_EQ(refs[1]["target"], "/etc/systemd/system/quarn-ref.service.d/override.conf");
    EXPECT_EQ(refs[2]["title"], "crontab of " + nosudo_user);
    ASSERT_EQ(refs[2]["lines"].size(), 1u) << refs;
    // The first colon ends the line number. The remainder must equal the crontab line to the last
    // character, with the backslash still in it.
    const std::string listed = refs[2]["lines"][0];
    EXPECT_EQ(listed.substr(listed.find(':') + 1), cron_line) << refs;
    json rewrite = h.ok("rt_refs_rewrite", {{"id", "sudo"}, {"oldPath", old_go}, {"newPath", new_go},
                                            {"files", {refs[0]["target"], refs[1]["target"]}}, {"cronUsers", {nosudo_user}}});
    EXPECT_EQ(rewrite["changed"].size(), 3u) << rewrite;
    EXPECT_EQ(rewrite["failed"], json::array());
    EXPECT_TRUE(rewrite["reloaded"]);
    // json::array is spelled out because nlohmann::json turns a braced list of pairs that start
    // with a string into an object.
    EXPECT_EQ(rewrite["units"], json::array({json({"quarn-ref.service", "active"})}));
    // An entry of changed pairs the target with the path of its backup.
    const std::string backup = rewrite["changed"][0][1];
    EXPECT_EQ(backup.rfind("/var/backups/quarn/runtimes/", 0), 0u);
    // The backup still contains the old path once, both unit files contain the new one once, and
    // the crontab keeps its comment tail and its unrelated second line.
    EXPECT_EQ(trimmed(host_run("grep -c " + old_go + " " + backup + "; grep -c " + new_go +
                               " /etc/systemd/system/quarn-ref.service /etc/systemd/system/quarn-ref.service.d/override.conf; "
                               "crontab -u " + nosudo_user + " -l")),
              "1\n/etc/systemd/system/quarn-ref.service:1\n/etc/systemd/system/quarn-ref.service.d/override.conf:1\n0 1 * * * " + new_go +
                  "/bin/go version" + forged_tail + "\n0 2 * * * true");
    // The backups still name the old folder, so this also shows that the search doesn't report
    // them.
    EXPECT_EQ(h.ok("rt_refs_find", {{"id", "sudo"}, {"oldPath", old_go}}), json::array());
    EXPECT_EQ(h.ok("rt_restart_unit", {{"id", "sudo"}, {"unit", "quarn-ref.service"}}), "active");
    // systemctl show answers from what systemd has loaded, not from the file, so this fails if the
    // units were rewritten without a reload.
    EXPECT_EQ(trimmed(host_run("systemctl show -p ExecStart --value quarn-ref.service | grep -o '" + new_go + "/bin/go' | head -n1")),
              new_go + "/bin/go");
    EXPECT_EQ(h.error("rt_restart_unit", {{"id", "sudo"}, {"unit", "quarn-ref.socket"}}), "Invalid unit.");
    // A user name that starts with a dash would be read by crontab as an option.
    EXPECT_EQ(h.error("rt_refs_rewrite", {{"id", "sudo"}, {"oldPath", old_go}, {"newPath", new_go},
                                          {"files", json::array()}, {"cronUsers", {"-x"}}}),
              "Invalid path or user.");
  }
  {
    SCOPED_TRACE("available versions");
    json node = h.ok("rt_available", {{"id", "nosudo"}, {"kind", "node"}, {"arch", "arm64"}});
    // 22.11.0 drops out because its files list only linux-x64.
    EXPECT_EQ(node["versions"], json({"21.7.3", "20.18.0"}));
    json all = h.ok("rt_available", {{"id", "nosudo"}, {"kind", "node"}, {"arch", nullptr}});
    // A null architecture applies no filter, and only lines with an LTS name are offered, so 21 is
    // absent.
    EXPECT_EQ(all["lines"], json::array({json::array({"22", "Node.js 22 LTS (Jod)"}),
                                         json::array({"20", "Node.js 20 LTS (Iron)"})}));
    EXPECT_EQ(h.ok("rt_available", {{"id", "nosudo"}, {"kind", "go"}})["versions"],
              json({"1.22.5", "1.21.12"}));
    // The newest version comes first, although the versions in the registry's document are keys of
    // a JSON object and carry no order.
    EXPECT_EQ(h.ok("rt_available", {{"id", "nosudo"}, {"kind", "bun"}})["versions"],
              json({"1.1.34", "1.0.36"}));
    EXPECT_NE(h.error("rt_available", {{"id", "nosudo"}, {"kind", "php"}}), "");
    // From here on nothing answers at this server's port. Later blocks that need a web server
    // start their own.
    stand_in.stop();
    const std::string down = h.error("rt_available", {{"id", "nosudo"}, {"kind", "node"}});
    // Only the beginning is compared, because the fetch error that follows isn't fixed by the
    // test.
    EXPECT_EQ(down.rfind("Could not fetch the Node.js release list on the server: ", 0), 0u) << down;
  }
  {
    SCOPED_TRACE("PHP overview under a German locale");
    // Checks the premise of the block: apt really answers in German here. Without this, the
    // candidate could be read correctly just because the output was English.
    EXPECT_NE(host_run("apt-cache policy php8.2-cli", nosudo_user).find("Installationskandidat"),
              std::string::npos);
    json php = h.ok("rt_php_overview", {{"id", "nosudo"}});
    ASSERT_EQ(php["lines"].size(), 1u) << php;
    EXPECT_EQ(php["lines"][0]["line"], "8.2");
    EXPECT_FALSE(php["lines"][0]["candidate"].get<std::string>().empty()) << php;
    // The candidate as apt itself gives it in English: the mirror may hold a newer build than the
    // one the image installed, so the installed version is not the measure.
    const std::string candidate =
        host_run("LC_ALL=C apt-cache policy php8.2-cli | awk '$1 == \"Candidate:\" {print $2}'", nosudo_user);
    // awk ends its line with a break, which the reply doesn't have, so one is added before
    // comparing.
    EXPECT_EQ(php["lines"][0]["candidate"].get<std::string>() + "\n", candidate) << php;
    EXPECT_TRUE(php["lines"][0]["hasFpm"]);
    EXPECT_EQ(php["availableLines"][0][0], "8.2");
    // The starting value, before a default is chosen; the next block changes it to php8.2.
    EXPECT_EQ(php["alternative"], "/usr/bin/php.default");
  }
  {
    SCOPED_TRACE("PHP default, detail and package tasks");
    // Only the start is compared because the patch number depends on the package in the mirror.
    EXPECT_EQ(h.ok("rt_php_set_default", {{"id", "sudo"}, {"line", "8.2"}}).get<std::string>().rfind("php -v -> PHP 8.2.", 0), 0u);
    EXPECT_EQ(h.ok("rt_php_overview", {{"id", "sudo"}})["alternative"], "/usr/bin/php8.2");
    EXPECT_EQ(h.error("rt_php_set_default", {{"id", "sudo"}, {"line", "8"}}), "Invalid PHP version.");
    // No such line: update-alternatives' own complaint.
    EXPECT_NE(h.error("rt_php_set_default", {{"id", "sudo"}, {"line", "7.4"}}), "");
    // Returns a copy of the entry, so it may be given a temporary reply. A missing module gives
    // null rather than an empty object.
    const auto module = [](const json& detail, const std::string& name) -> json {
      for (const auto& m : detail["modules"])
        if (m["name"] == name) return m;
      return nullptr;
    };
    json detail = h.ok("rt_php_detail", {{"id", "nosudo"}, {"line", "8.2"}});
    EXPECT_EQ(detail["sapis"], json({"cli", "fpm"}));
    EXPECT_EQ(module(detail, "pdo"), json({{"name", "pdo"}, {"package", "php8.2-common"}, {"cli", true}, {"fpm", true}}));
    EXPECT_NE(std::find(detail["builtin"].begin(), detail["builtin"].end(), "Core"), detail["builtin"].end());
    EXPECT_NE(std::find(detail["installed"].begin(), detail["installed"].end(), "php8.2-cli"), detail["installed"].end());
    // The package name has to belong to the requested line; 8.3 under 8.2 is turned down before a
    // task starts.
    EXPECT_EQ(h.error("rt_php_task", {{"id", "sudo"}, {"action", "installPackage"}, {"line", "8.2"}, {"package", "php8.3-gd"}}),
              "Invalid package.");
    EXPECT_EQ(h.error("rt_php_task", {{"id", "sudo"}, {"action", "reinstall"}}), "Unknown action.");
    std::string task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "installPackage"}, {"line", "8.2"},
                                            {"package", "php8.2-gd"}}, std::chrono::seconds(60));
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // A running FPM sees a new extension only after a reload, so the task must do that itself.
    EXPECT_NE(h.task_log(task).find("Reloaded php8.2-fpm"), std::string::npos) << h.task_log(task);
    detail = h.ok("rt_php_detail", {{"id", "nosudo"}, {"line", "8.2"}});
    EXPECT_EQ(module(detail, "gd"), json({{"name", "gd"}, {"package", "php8.2-gd"}, {"cli", true}, {"fpm", true}}));
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "removePackage"}, {"line", "8.2"}, {"package", "php8.2-gd"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // gd is still listed after the removal, but with an empty package name. A null from module
    // would not equal an empty string, so a vanished entry would fail here.
    EXPECT_TRUE(module(h.ok("rt_php_detail", {{"id", "nosudo"}, {"line", "8.2"}}), "gd")["package"] == "");

    // The whole line out and back in through the proxy; the default stays where it was asked.
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "uninstall"}, {"line", "8.2"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // The settings folder outlives the packages, which is why the overview must go by what is
    // installed and show no line.
    EXPECT_NE(h.task_log(task).find("Removed PHP 8.2. Configuration in /etc/php/8.2 was kept."), std::string::npos);
    EXPECT_EQ(h.ok("rt_php_overview", {{"id", "sudo"}})["lines"].size(), 0u);
    // opcache exists and nosuchext does not: the unknown one is skipped with a note while the
    // install still completes. fpm is null here, and the line comes back with FPM all the same.
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "install"}, {"line", "8.2"}, {"package", nullptr},
                                {"fpm", nullptr}, {"extensions", {"opcache", "nosuchext"}}, {"makeDefault", false}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_NE(h.task_log(task).find("Skipping php8.2-nosuchext (not available for PHP 8.2)"), std::string::npos);
    json again = h.ok("rt_php_overview", {{"id", "sudo"}});
    ASSERT_EQ(again["lines"].size(), 1u) << again;
    EXPECT_TRUE(again["lines"][0]["hasFpm"]);
    EXPECT_EQ(again["alternative"], "/usr/bin/php8.2");

    // Modules, the FPM unit and the settings of the reinstalled line.
    EXPECT_EQ(h.ok("rt_php_module", {{"id", "sudo"}, {"line", "8.2"}, {"module", "calendar"}, {"enable", false}}),
              "calendar disabled, FPM reloaded");
    EXPECT_FALSE(module(h.ok("rt_php_detail", {{"id", "nosudo"}, {"line", "8.2"}}), "calendar")["cli"]);
    EXPECT_EQ(h.ok("rt_php_module", {{"id", "sudo"}, {"line", "8.2"}, {"module", "calendar"}, {"enable", true}}),
              "calendar enabled, FPM reloaded");
    // Module names are matched in lower case; the capital letter alone makes this one invalid.
    EXPECT_EQ(h.error("rt_php_module", {{"id", "sudo"}, {"line", "8.2"}, {"module", "Calendar"}, {"enable", true}}),
              "Invalid module.");
    json fpm = h.ok("rt_php_fpm", {{"id", "nosudo"}, {"line", "8.2"}});
    EXPECT_EQ(fpm["props"]["ActiveState"], "active") << fpm;
    // A pool is listed as its name, its socket, its account and its process manager mode.
    EXPECT_EQ(fpm["pools"], json::array({json({"www", "/run/php/php8.2-fpm.sock", "www-data", "dynamic"})}));
    // Stop and start reply null, so the result has to be read back from the unit's state. FPM is
    // started again because the settings saved below expect a reload.
    EXPECT_TRUE(h.ok("rt_php_fpm_action", {{"id", "sudo"}, {"line", "8.2"}, {"action", "stop"}}).is_null());
    EXPECT_EQ(h.ok("rt_php_fpm", {{"id", "sudo"}, {"line", "8.2"}})["props"]["ActiveState"], "inactive");
    EXPECT_TRUE(h.ok("rt_php_fpm_action", {{"id", "sudo"}, {"line", "8.2"}, {"action", "start"}}).is_null());
    EXPECT_EQ(h.error("rt_php_fpm_action", {{"id", "sudo"}, {"line", "8.2"}, {"action", "Start"}}), "Unknown action.");

    for (const char* sapi : {"fpm", "cli"}) {
      SCOPED_TRACE(sapi);
      json ini = h.ok("rt_php_ini", {{"id", "nosudo"}, {"line", "8.2"}, {"sapi", sapi}});
      EXPECT_EQ(ini["loadedFile"], std::string("/etc/php/8.2/") + sapi + "/php.ini");
      EXPECT_EQ(ini["overrideFile"], std::string("/etc/php/8.2/") + sapi + "/conf.d/99-quarn.ini");
      // Begins with the values just read, so the save sends the full set and changes only the two
      // settings below.
      json edit = json::object();
      for (const auto& [key, value] : ini["values"].items()) edit[key] = value;
      edit["memory_limit"] = "300M";
      edit["max_execution_time"] = "45";
      json saved = h.ok("rt_php_ini_save", {{"id", "sudo"}, {"line", "8.2"}, {"sapi", sapi}, {"edit", edit}});
      // The command line has no service to reload, so only the FPM message mentions one.
      EXPECT_EQ(saved, json({{"message", std::string(sapi) == "fpm" ? "Settings saved and verified, FPM reloaded."
                                                                      : "Settings saved and verified."},
                             {"level", "ok"}}));
      ini = h.ok("rt_php_ini", {{"id", "nosudo"}, {"line", "8.2"}, {"sapi", sapi}});
      EXPECT_EQ(ini["values"]["memory_limit"], "300M");
      EXPECT_EQ(ini["overrideLines"][1], "memory_limit = 300M");
      edit["memory_limit"] = "lots";
      // The same edit that was just accepted, with one value that is not a size. The message names
      // the setting and shows the accepted forms.
      EXPECT_EQ(h.error("rt_php_ini_save", {{"id", "sudo"}, {"line", "8.2"}, {"sapi", sapi}, {"edit", edit}}),
                "memory_limit: use a size such as 64M, 1G or -1");
    }
    // A php.ini that PHP complains about is put back; a sound one is written with a backup.
    const std::string ini_path = "/etc/php/8.2/cli/php.ini";
    const std::string original = h.ok("rt_php_ini_file", {{"id", "sudo"}, {"line", "8.2"}, {"path", ini_path}});
    EXPECT_NE(original.find("[PHP]"), std::string::npos);
    // Taken before the rejected save, so the comparison afterwards shows that the file came back
    // byte for byte.
    const std::string sum = host_run("md5sum " + ini_path);
    // PHP only warns about an extension it cannot load and carries on, so the check has to look at
    // what PHP prints. The module's name in the answer shows that the warning is passed along.
    const std::string rejected = h.error("rt_php_ini_file_save", {{"id", "sudo"}, {"line", "8.2"}, {"sapi", "cli"}, {"path", ini_path},
                                                                 {"text", original + "extension=quarn_no_such_module\n"}});
    EXPECT_EQ(rejected.rfind("PHP rejected the new configuration; the previous file was restored.", 0), 0u) << rejected;
    EXPECT_NE(rejected.find("quarn_no_such_module"), std::string::npos) << rejected;
    EXPECT_EQ(host_run("md5sum " + ini_path), sum);
    EXPECT_EQ(h.ok("rt_php_ini_file_save", {{"id", "sudo"}, {"line", "8.2"}, {"sapi", "cli"}, {"path", ini_path},
                                            {"text", original + "; checked by Quarn"}}),
              "php.ini saved.");
    // The backup's name is the full path with slashes turned into underscores, followed by a dot
    // and a suffix: /etc/php/8.2/cli/php.ini becomes _etc_php_8.2_cli_php.ini.
    EXPECT_EQ(trimmed(host_run("tail -n1 " + ini_path + "; ls /var/backups/quarn/php | grep -q '^_etc_php_8.2_cli_php.ini\\.' && echo backed up")),
              "; checked by Quarn\nbacked up");
    // Starts with /etc/php and ends in .ini, but the three steps up lead to /etc/passwd.ini, so
    // comparing the text of the path would not be enough.
    EXPECT_EQ(h.error("rt_php_ini_file", {{"id", "sudo"}, {"line", "8.2"}, {"path", "/etc/php/8.2/cli/../../../passwd.ini"}}),
              "Quarn only opens ini files under /etc/php.");

    // The extra archive: the stand-in's key is taken, a key of another fingerprint is not.
    host_run("echo 'Acquire::http::Proxy::" + link + " \"DIRECT\";' > /etc/apt/apt.conf.d/02quarn-stand-in");
    // Serves the same folder as the first server, which was stopped earlier. The apt setting above
    // makes the guest connect to this host directly instead of through its proxy.
    test::StandInWeb archive(root, link, 19000 + getpid() % 1000);
    // Set long after the harness was built and still honoured, so the values are read when a
    // command runs.
    setenv("QUARN_PHP_DEBIAN_URL", (archive.url + "/php").c_str(), 1);
    setenv("QUARN_PHP_DEBIAN_KEY_FPR", archive_fpr.c_str(), 1);
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "addRepo"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_NE(h.task_log(task).find("Repository is active."), std::string::npos);
    EXPECT_TRUE(h.ok("rt_php_overview", {{"id", "nosudo"}})["repoEnabled"]);
    // The source has to go before the key is swapped, or the file check after the failed attempt
    // would find what this successful one left.
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "removeRepo"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_FALSE(h.ok("rt_php_overview", {{"id", "nosudo"}})["repoEnabled"]);
    // Swaps the served key while the archive stays signed by the first one and the expected
    // fingerprint stays the same. Without overwrite_existing, copy_file would throw because the
    // target exists.
    std::filesystem::copy_file(root / "other/apt.gpg", root / "php/apt.gpg",
                               std::filesystem::copy_options::overwrite_existing);
    task = h.ok("rt_php_task", {{"id", "sudo"}, {"action", "addRepo"}});
    EXPECT_EQ(h.task_end(task), "failed");
    EXPECT_NE(h.task_log(task).find("The signing key of " + link +
                                    " does not have the expected fingerprint; nothing was added."),
              std::string::npos)
        << h.task_log(task);
    // Neither the source list nor the keyring may remain after the refusal.
    EXPECT_EQ(trimmed(host_run("ls /etc/apt/sources.list.d/quarn-php.list /usr/share/keyrings/quarn-tremik-php.gpg 2>/dev/null; echo end")),
              "end");
    // The environment belongs to the whole process, so values left here would reach later tests in
    // the same program.
    unsetenv("QUARN_PHP_DEBIAN_URL");
    unsetenv("QUARN_PHP_DEBIAN_KEY_FPR");
  }
  {
    SCOPED_TRACE("nvm through a stand-in");
    // nvm is neither in Debian nor reachable from the guest: a stand-in keeps the versions and
    // the default alias where nvm does.
    constexpr const char* kStandInNvm = R"~(NVM_DIR=${NVM_DIR:-$HOME/.nvm}
nvm() {
  case $1 in
    --version) echo 0.40.6 ;;
    install) d=$NVM_DIR/versions/node/v$2/bin; mkdir -p "$d"; printf '#!/bin/sh\necho v%s\n' "$2" > "$d/node"; chmod 0755 "$d/node"; echo "Now using node v$2" ;;
    alias) [ "$2" = default ] && [ -d "$NVM_DIR/versions/node/v$3" ] && mkdir -p "$NVM_DIR/alias" && echo "v$3" > "$NVM_DIR/alias/default" ;;
    version) if [ "$2" = default ]; then cat "$NVM_DIR/alias/default" 2>/dev/null || echo N/A; fi ;;
    uninstall) rm -rf "$NVM_DIR/versions/node/v$2" ;;
    ls) ls "$NVM_DIR/versions/node" 2>/dev/null ;;
  esac
}
)~";
    // nvm's install script, served by a stand-in of its raw-file host: it leaves the stand-in
    // nvm.sh and a marker that shows it ran. It runs only with the pinned digest.
    const std::string install_sh = "mkdir -p \"$HOME/.nvm\"; touch \"$HOME/.nvm-install-ran\"; printf '%s' " +
                                   ssh::shell_single_quote(kStandInNvm) + " > \"$HOME/.nvm/nvm.sh\"\n";
    // The nvm script above prints a fixed version, and the scan below is compared with this
    // constant. Changing NVM_VERSION therefore means changing that script too.
    const std::string release = std::string(runtimes::NVM_VERSION);
    write_file(root / ("nvm/nvm-sh/nvm/v" + release + "/install.sh"), install_sh);
    // printf '%s' adds no line break, so the digest covers the same bytes that are served and
    // saved.
    const std::string digest = trimmed(host_run("printf '%s' " + ssh::shell_single_quote(install_sh) +
                                                " | sha256sum | cut -d' ' -f1"));

    // Without the overrides the built-in pair is used. The published host is out of the guest's
    // reach: a stand-in curl answers every address with the stand-in script and notes the address,
    // and a stand-in sha256sum gives that script the published script's digest while it is there.
    unsetenv("QUARN_NVM_URL");
    unsetenv("QUARN_NVM_SHA256");
    // Writes an executable file as root. The text is quoted but the path is not, so the path must
    // not contain spaces. Files put in /usr/local/bin hide the programs of the same name in
    // /usr/bin.
    const auto put = [](const std::string& path, const std::string& text) {
      host_run("printf '%s' " + ssh::shell_single_quote(text) + " > " + path + " && chmod 755 " + path);
    };
    put("/tmp/quarn-nvm-install.sh", install_sh);
    // Keeps the argument of -o as the target and the last word that isn't an option as the
    // address, then copies the prepared script to the target.
    put("/usr/local/bin/curl",
        "#!/bin/sh\no=; u=\n"
        "while [ $# -gt 0 ]; do case $1 in -o) o=$2; shift ;; -*) ;; *) u=$1 ;; esac; shift; done\n"
        "echo \"$u\" >> /tmp/quarn-curl-asked\ncp /tmp/quarn-nvm-install.sh \"$o\"\n");
    // Only curl is replaced so far. The script it delivers doesn't have the built-in digest, so
    // the install must stop before running it.
    std::string task = h.ok("rt_nvm_install_self", {{"id", "nosudo"}});
    EXPECT_EQ(h.task_end(task), "failed");
    EXPECT_NE(h.task_log(task).find("The nvm install script has the SHA-256 " + digest +
                                    ", not the expected one; it was not run."),
              std::string::npos)
        << h.task_log(task);
    EXPECT_EQ(trimmed(host_run("ls -d ~/.nvm ~/.nvm-install-ran 2>/dev/null; echo end", nosudo_user)), "end");
    // Calls the real program by its full path, or it would call itself. Only the one digest is
    // exchanged; other files get their true sums.
    put("/usr/local/bin/sha256sum",
        "#!/bin/sh\nout=$(/usr/bin/sha256sum \"$@\") || exit 1\n"
        "case $out in\n  " + digest + "\\ *) echo \"" + std::string(runtimes::NVM_INSTALL_SCRIPT_SHA256) +
            "  $1\" ;;\n  *) printf '%s\\n' \"$out\" ;;\nesac\n");
    task = h.ok("rt_nvm_install_self", {{"id", "nosudo"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_EQ(trimmed(host_run("test -e ~/.nvm-install-ran && echo ran", nosudo_user)), "ran");
    // Two installs asked for the script, and sort -u reduces equal lines to one, so a single line
    // means that both went to the same place.
    EXPECT_EQ(trimmed(host_run("sort -u /tmp/quarn-curl-asked")),
              "https://raw.githubusercontent.com/nvm-sh/nvm/v" + release + "/install.sh");
    // The replaced programs must go before the overrides are tried, or they would still answer in
    // place of the web server and the real checksum.
    host_run("rm -f /usr/local/bin/curl /usr/local/bin/sha256sum /tmp/quarn-curl-asked /tmp/quarn-nvm-install.sh");
    // Clears the successful install, so that the next refusal can again be judged by an absent
    // folder.
    host_run("rm -rf ~/.nvm ~/.nvm-install-ran", nosudo_user);

    // The overrides: a stand-in of the raw-file host, and the stand-in script's own digest.
    test::StandInWeb nvm_site(root, link, 20000 + getpid() % 1000);
    setenv("QUARN_NVM_URL", (nvm_site.url + "/nvm").c_str(), 1);
    // Has the length and the characters of a SHA-256 but matches nothing, so it is the comparison
    // that fails and not the format.
    setenv("QUARN_NVM_SHA256", std::string(64, 'a').c_str(), 1);
    task = h.ok("rt_nvm_install_self", {{"id", "nosudo"}});
    EXPECT_EQ(h.task_end(task), "failed");
    EXPECT_NE(h.task_log(task).find("The nvm install script has the SHA-256 " + digest +
                                    ", not the expected one; it was not run."),
              std::string::npos)
        << h.task_log(task);
    EXPECT_EQ(trimmed(host_run("ls -d ~/.nvm ~/.nvm-install-ran 2>/dev/null; echo end", nosudo_user)), "end");
    setenv("QUARN_NVM_SHA256", digest.c_str(), 1);
    task = h.ok("rt_nvm_install_self", {{"id", "nosudo"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    EXPECT_NE(h.task_log(task).find("nvm " + release + " installed in /home/" + nosudo_user + "/.nvm"), std::string::npos)
        << h.task_log(task);
    // Shows that the installed nvm.sh can be loaded and answers, beyond the file just being there.
    EXPECT_EQ(h.ok("rt_scan", {{"id", "nosudo"}})["nvm"]["version"], release);
    unsetenv("QUARN_NVM_URL");
    unsetenv("QUARN_NVM_SHA256");
    const std::string home = "/home/" + nosudo_user;
    auto installed = h.ok("rt_nvm_install", {{"id", "nosudo"}, {"version", "20.11.1"},
                                            {"makeDefault", true}, {"title", nullptr}});
    EXPECT_EQ(h.task_end(installed), "completed");
    // makeDefault is false, so this second version must leave the alias alone; the scan below
    // still reports 20.11.1.
    EXPECT_EQ(h.task_end(h.ok("rt_nvm_install", {{"id", "nosudo"}, {"version", "18.19.0"},
                                                 {"makeDefault", false}, {"title", "second"}})),
              "completed");
    json scan = h.ok("rt_scan", {{"id", "nosudo"}});
    const json* own = install(scan, "node:" + home + "/.nvm/versions/node/v20.11.1/bin/node");
    ASSERT_TRUE(own) << scan["installs"];
    EXPECT_EQ((*own)["origin"]["label"], "nvm (" + nosudo_user + ")");
    // The alias file holds v20.11.1, and the scan reports it without the v.
    EXPECT_EQ(scan["nvm"], json({{"dir", home + "/.nvm"}, {"version", release}, {"defaultVersion", "20.11.1"}}));
    EXPECT_TRUE(h.ok("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "18.19.0"}}).is_null());
    EXPECT_EQ(h.ok("rt_scan", {{"id", "nosudo"}})["nvm"]["defaultVersion"], "18.19.0");
    // A version nvm does not have: the alias stays and the check fails.
    EXPECT_NE(h.error("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "16.1.0"}}), "");
    // The alias function above writes only when the version's folder exists, so the earlier choice
    // survives the failed call.
    EXPECT_EQ(h.ok("rt_scan", {{"id", "nosudo"}})["nvm"]["defaultVersion"], "18.19.0");
    EXPECT_EQ(h.error("rt_nvm_set_default", {{"id", "nosudo"}, {"version", "v18"}}), "Invalid version.");
    // The default has moved to 18.19.0 by now, so this removes a version that is not in use as the
    // default.
    EXPECT_EQ(h.task_end(h.ok("rt_nvm_uninstall", {{"id", "nosudo"}, {"version", "20.11.1"}})), "completed");
    // own points into the scan from before the uninstall, which still holds the path to look for
    // in the new one.
    EXPECT_FALSE(install(h.ok("rt_scan", {{"id", "nosudo"}}), "node:" + own->at("realPath").get<std::string>()));
  }
  {
    SCOPED_TRACE("a runtime from the distribution's packages removed");
    const std::string task = h.ok("rt_remove_package", {{"id", "sudo"}, {"package", "nodejs"}, {"manager", "apt-get"},
                                                        {"title", "Uninstall Node.js 18.20.4"}});
    ASSERT_EQ(h.task_end(task), "completed") << h.task_log(task);
    // A removed package can stay known to dpkg with only its configuration left, so the status is
    // compared with installed rather than relying on dpkg-query succeeding.
    EXPECT_EQ(trimmed(host_run("dpkg-query -W -f='${db:Status-Status}' nodejs 2>/dev/null | grep -qx installed && echo kept; "
                               "test -e /usr/bin/node || echo gone")),
              "gone");
    EXPECT_FALSE(install(h.ok("rt_scan", {{"id", "sudo"}}), "node:/usr/bin/node"));
  }
  // An id that was never given to the harness is answered with an error before a host is involved.
  EXPECT_EQ(h.error("rt_scan", {{"id", "gone"}}), "This server is no longer in the library.");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn
