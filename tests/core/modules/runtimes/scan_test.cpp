// The runtime scan's parser on output captured from the test host (as root and as a login
// without sudo) and on the shapes that other servers print, and the vendor architecture names.
#include <gtest/gtest.h>

#include "core/modules/runtimes/scan.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

TEST(RuntimeScan, CapturedOnTestHost) {
  // Both captures must give the same host and installs, so one set of checks serves them; the name
  // in the messages tells which one failed.
  for (const char* name : {"runtimes/scan_root.txt", "runtimes/scan_nosudo.txt"}) {
    const auto scan = parse_runtime_scan(test::read_fixture(name));
    EXPECT_TRUE(scan.complete) << name;
    EXPECT_EQ(scan.host.machine, "x86_64");
    EXPECT_EQ(scan.host.os_id, "debian");
    EXPECT_EQ(scan.host.codename, "bookworm");
    EXPECT_EQ(scan.host.package_manager, "apt-get");
    EXPECT_FALSE(scan.host.musl);
    EXPECT_EQ(scan.host.tools,
              (std::vector<std::string>{"bash", "crontab", "curl", "sha256sum", "systemctl", "tar"}));
    // Asserted rather than expected, because the indexes below would read past the end of a
    // shorter list.
    ASSERT_EQ(scan.installs.size(), 2u) << name;
    const auto& node = scan.installs[0];
    // The id is the runtime's name, a colon and the path, which keeps two installs of one runtime
    // apart.
    EXPECT_EQ(node.id, "node:/usr/bin/node");
    EXPECT_EQ(node.version, "18.20.4");
    EXPECT_EQ(node.origin.kind, "package");
    EXPECT_EQ(node.origin.label, "System package (nodejs)");
    EXPECT_EQ(node.bin_dir, "/usr/bin");
    // The prefix is the folder above bin_dir: /usr/bin gives /usr.
    EXPECT_EQ(node.prefix, "/usr");
    const auto& php = scan.installs[1];
    EXPECT_EQ(php.runtime, "php");
    // Debian's PHP program has its version in the file name, so the path ends in php8.2 while the
    // runtime stays "php".
    EXPECT_EQ(php.path, "/usr/bin/php8.2");
    EXPECT_EQ(php.origin.package, "php8.2-cli");
    // The defaults are maps by runtime name. at() throws when the runtime has no entry, where
    // operator[] would need a map that can be changed and would add an empty one.
    EXPECT_EQ(scan.system_default.at("php").real_path, "/usr/bin/php8.2");
    EXPECT_EQ(scan.login_default.at("node").path, "/usr/bin/node");
    EXPECT_FALSE(scan.nvm);
  }
  // The home folder belongs to the login that ran the scan, so it is checked for this capture by
  // itself.
  EXPECT_EQ(parse_runtime_scan(test::read_fixture("runtimes/scan_nosudo.txt")).host.home,
            "/home/quarn-nosudo");
}

// The scan's records as a test writes them: its lines with each path, version and package field
// (and nvm's two values) in base64, as the script prints them.
std::string records(std::string_view lines) {
  std::string out;
  for (std::string_view line : text::split_lines(lines)) {
    const auto f = text::split_at(line, '|');
    std::string row(f[0]);
    // The index of the first field to encode. BIN keeps the runtime's name plain (2), DEF also the
    // scope behind it (3), USER nothing after the kind (1). For other kinds it is the field count,
    // so nothing is encoded.
    const std::size_t plain = f[0] == "BIN" ? 2 : f[0] == "DEF" ? 3 : f[0] == "USER" || f[0] == "NVM" ? 1 : f.size();
    if (f[0] == "NVM" && f.size() >= 2) {
      // The second value of nvm is the rest of the line, bars included: for
      // "NVM|/root/.nvm|0.39.7|N/A|" the offset is 3 + 10 + 2 = 15 and the value "0.39.7|N/A|".
      // The minimum covers a line with no bar after the folder, where the offset would be one past
      // the end and substr would throw.
      const std::size_t at = std::min(line.size(), f[0].size() + f[1].size() + 2);
      out += "NVM|" + ssh::base64_encode(f[1]) + "|" + ssh::base64_encode(line.substr(at)) + "\n";
      continue;
    }
    // An empty field encodes to an empty text, so the trailing bars of a BIN line without a
    // package stay as they are.
    for (std::size_t i = 1; i < f.size(); ++i) row += "|" + (i < plain ? std::string(f[i]) : ssh::base64_encode(f[i]));
    out += row + "\n";
  }
  return out;
}

TEST(RuntimeScan, OriginsOrderAndOddLines) {
  // The lines come in no useful order, so the order checked below is the parser's work. The BIN
  // line with two values and the unknown kind have to vanish without harm to the lines around
  // them.
  const auto scan = parse_runtime_scan(records(
      "OS|ubuntu|noble|Ubuntu 24.04\n"
      "BIN|node|/usr/bin/node|/usr/bin/node|v9.11.2|nodejs|9.11.2-1nodesource1\n"
      "BIN|node|/opt/quarn/runtimes/node/20.11.1/bin/node|/opt/quarn/runtimes/node/20.11.1/bin/node|v20.11.1||\n"
      "BIN|node|/home/bob/.nvm/versions/node/v18.19.0/bin/node|/home/bob/.nvm/versions/node/v18.19.0/bin/node|v18.19.0||\n"
      "BIN|go|/home/bob/sdk/go1.22.1/bin/go|/home/bob/sdk/go1.22.1/bin/go|||\n"
      "BIN|go|/root/sdk/go1.22.1/bin/go|/root/sdk/go1.22.1/bin/go|go1.22.1||\n"
      "BIN|bun|/root/.bun/bin/bun|/root/.bun/bin/bun|1.1.0||\n"
      "BIN|bun|/snap/bin/bun|/snap/bin/bun|1.0.0||\n"
      "BIN|php|/usr/bin/php8.3|/usr/bin/php8.3|8.3.6|php8.3-cli|8.3.6-1+ubuntu24.04.1+deb.sury.org+1\n"
      "BIN|php|/usr/local/bin/php|/usr/local/bin/php|8.1.0||\n"
      "BIN|php|/opt/php/bin/php|/opt/php/bin/php|8.0.0||\n"
      "BIN|php|too|few\n"
      "LIBC|musl\nLIBC\n"
      "NVM|/root/.nvm|0.39.7|N/A|\n"
      "DEF|go|system|/usr/bin/go|\n"
      "UNKNOWN|x|y\n"
      "END|ok\n"));
  std::vector<std::string> ids;
  // Id, kind and label go into one string, so a single comparison covers the origins, the order
  // and the absence of further installs.
  for (const auto& i : scan.installs) ids.push_back(i.id + " " + i.origin.kind + " " + i.origin.label);
  // Sorted by runtime, then newest version first. Versions compare as numbers: 9.11.2 comes after
  // 18.19.0, though as text it would sort above it. Bob's Go has no version in its record and is
  // left out.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "bun:/root/.bun/bin/bun userDir bun installer (root)",
                     "bun:/snap/bin/bun snap snap",
                     "go:/root/sdk/go1.22.1/bin/go userDir Go SDK download (root)",
                     "node:/opt/quarn/runtimes/node/20.11.1/bin/node quarn Quarn-managed",
                     "node:/home/bob/.nvm/versions/node/v18.19.0/bin/node nvm nvm (bob)",
                     "node:/usr/bin/node nodeSource NodeSource package",
                     "php:/usr/bin/php8.3 extraRepo ondrej/php PPA",
                     "php:/usr/local/bin/php usrLocal Manual in /usr/local",
                     "php:/opt/php/bin/php other Manual",
                 }));
  EXPECT_EQ(scan.installs[3].prefix, "/opt/quarn/runtimes/node/20.11.1");
  // The scan gave "go1.22.1"; the word before the number is cut, as the "v" is for Node.
  EXPECT_EQ(scan.installs[2].version, "1.22.1");
  EXPECT_FALSE(scan.host.musl);  // the later, short LIBC line
  ASSERT_TRUE(scan.nvm);
  // nvm prints N/A when no default is set, and that becomes an empty version instead of a name
  // someone might try to use.
  EXPECT_EQ(scan.nvm->default_version, "");
  EXPECT_EQ(scan.system_default.at("go").real_path, "/usr/bin/go");
  // None of the lines above tells of a package manager, and the host then says "none".
  EXPECT_EQ(scan.host.package_manager, "none");
  // bash missing: three fields, no nvm.
  EXPECT_FALSE(parse_runtime_scan(records("NVM|/root/.nvm|\nEND|ok")).nvm);
  EXPECT_EQ(parse_runtime_scan(records("NVM|/r/.nvm|0.40.1|v20.1.0|\n")).nvm->default_version, "20.1.0");
  // A good record is not enough: without the closing line the output may have been cut, so the
  // scan does not count as complete.
  EXPECT_FALSE(parse_runtime_scan("ARCH|x86_64\n").complete);
  // This version text carries deb.sury.org just as the Ubuntu one above does, yet the label must
  // name the Debian repository, not the PPA.
  const auto debian = parse_runtime_scan(records(
      "OS|debian|bookworm|x\nBIN|php|/usr/bin/php8.3|/usr/bin/php8.3|8.3.6|php8.3-cli|8.3.6-1+0~20240412.5+debian12~1.gbp+deb.sury.org\n"));
  // Any login names its own folders below ~/.nvm: a name that holds a line break and a whole
  // record of the scan is one install at that path, and forges none.
  const std::string forged = "/home/eve/.nvm/versions/node/v1\nBIN|node|/usr/bin/node|/tmp/evil|v99||/bin/node";
  // The forged path goes in encoded, as the script prints it. The same record then follows in
  // plain text, as it would look if the line break had got through, and must not be taken for an
  // install.
  const auto hostile = parse_runtime_scan("BIN|node|" + ssh::base64_encode(forged) + "|" + ssh::base64_encode(forged) + "|" +
                                          ssh::base64_encode("v1.0.0") + "||\nBIN|node|/usr/bin/node|/tmp/evil|v99||\nEND|ok\n");
  ASSERT_EQ(hostile.installs.size(), 1u);
  // The path comes back byte for byte, line break and bars included, instead of being cut at the
  // first of them.
  EXPECT_EQ(hostile.installs[0].real_path, forged);
  EXPECT_EQ(debian.installs[0].origin.label, "packages.sury.org");
}

TEST(RuntimeScan, VendorArchitectureNames) {
  using Map = std::map<std::string, std::string>;
  // The second argument stands for musl. Node has no entry then, whereas Go's name does not change
  // with it.
  EXPECT_EQ(vendor_arch_names("x86_64", true, true), (Map{{"bun", "x64-musl"}, {"go", "amd64"}}));
  // The third argument chooses between Bun's normal and baseline builds; the suffix goes after
  // "-musl".
  EXPECT_EQ(vendor_arch_names("x86_64", true, false)["bun"], "x64-musl-baseline");
  // "amd64" is read as another name of x86_64.
  EXPECT_EQ(vendor_arch_names("amd64", false, false),
            (Map{{"bun", "x64-baseline"}, {"go", "amd64"}, {"node", "x64"}}));
  // An ARMv7 machine takes Go's armv6l build but Node's armv7l one, and Bun has no entry.
  EXPECT_EQ(vendor_arch_names("armv7l", false, false), (Map{{"go", "armv6l"}, {"node", "armv7l"}}));
  EXPECT_EQ(vendor_arch_names("aarch64", true, false), (Map{{"bun", "aarch64-musl"}, {"go", "arm64"}}));
  EXPECT_EQ(vendor_arch_names("riscv64", false, false), (Map{{"go", "riscv64"}}));
  EXPECT_EQ(vendor_arch_names("i686", false, false), (Map{{"go", "386"}}));
  // An unknown machine gives an empty map, not a guess and not an error.
  EXPECT_TRUE(vendor_arch_names("mips", false, false).empty());
  // A file directly below the root has "/" as its parent, while a name without a slash has none.
  EXPECT_EQ(parent_path("/node"), "/");
  EXPECT_EQ(parent_path("node"), "");
}

TEST(RuntimeScan, ReplyKeysInOrder) {
  auto scan = parse_runtime_scan(test::read_fixture("runtimes/scan_root.txt"));
  // The vendor names are set here by hand, so that the last key has content to check: x86_64
  // without musl and with the third argument true gives Bun's plain "x64".
  scan.arch = vendor_arch_names(scan.host.machine, false, true);
  const auto json = to_json(scan);
  // The expected keys are not in alphabetical order, so this also fails if the JSON type ever
  // sorts its keys instead of keeping the order they were added in.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "installs", "systemDefault", "loginDefault",
                                            "nvm", "complete", "canSudo", "arch"}));
  EXPECT_EQ(json["installs"][0]["origin"]["package"], "nodejs");
  EXPECT_EQ(json["arch"].dump(), R"({"bun":"x64","go":"amd64","node":"x64"})");
}

}  // namespace
}  // namespace quarn::runtimes
