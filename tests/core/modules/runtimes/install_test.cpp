// The install, default switch, removal and package removal commands: their refusals and the
// values and places that their scripts name, and an install that fails in its unpack run under
// dash on a scratch root. The scripts themselves run on the test host
// (tests/app/runtimes_hosttest.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/modules/runtimes/install.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string refusal(const std::expected<std::string, std::string>& answer) {
  return answer ? std::string() : answer.error();
}

TEST(RuntimeInstall, RefusalsBeforeAnythingRuns) {
  struct Case {
    RuntimeKind kind;
    const char* version;
    const char* arch;
    const char* refusal;  // empty: accepted
  };
  for (const Case& c : std::initializer_list<Case>{
           {RuntimeKind::node, "22.11.0", "x64", ""},
           {RuntimeKind::node, "22", "x64", "\u201c22\u201d is not a valid version number."},
           {RuntimeKind::node, "1.2.3.4.5", "x64", "\u201c1.2.3.4.5\u201d is not a valid version number."},
           {RuntimeKind::go, "1.22", "amd64", ""},
           {RuntimeKind::go, "1.22", "x64", "There is no official Go build for this server."},
           {RuntimeKind::bun, "1.1.34", "X64", "There is no official Bun build for this server."},
           {RuntimeKind::bun, "1.1.34", "x64-musl-baseline", ""},
       }) {
    SCOPED_TRACE(std::string(c.version) + " " + c.arch);
    auto command = install_command(c.kind, c.version, c.arch, false);
    if (*c.refusal)
      EXPECT_EQ(refusal(command), c.refusal);
    else
      EXPECT_TRUE(command.has_value()) << command.error();
  }
  EXPECT_EQ(refusal(uninstall_command(RuntimeKind::node, "22'x")), "Invalid version.");
  for (auto [path, bin] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/usr/bin/node", "/usr/bin/../x"}, {"/usr/bin/no de", "/usr/bin"}, {"usr/bin/node", "/usr/bin"}})
    EXPECT_EQ(refusal(set_default_command(RuntimeKind::node, path, bin, "18.20.4")),
              "That install cannot be made the default.")
        << path;
  EXPECT_EQ(refusal(set_default_command(RuntimeKind::node, "/usr/bin/node", "/usr/bin", "v18")),
            "That install cannot be made the default.");
  for (auto [package, manager] : std::initializer_list<std::pair<const char*, const char*>>{
           {"nodejs", "pacman"}, {"Node", "apt-get"}, {"-y", "apt-get"}, {"a;b", "dnf"}})
    EXPECT_EQ(refusal(remove_package_command(package, manager)),
              "That package cannot be removed from here.")
        << package << " " << manager;
}

TEST(RuntimeInstall, ScriptsNameTheFoldersFilesAndLinksOfTheKind) {
  setenv("QUARN_NODEJS_URL", "http://10.0.0.1:8000/node", 1);
  const std::string node = *install_command(RuntimeKind::node, "22.11.0", "x64", true);
  unsetenv("QUARN_NODEJS_URL");
  EXPECT_TRUE(node.starts_with("sh -c '"));
  EXPECT_TRUE(has(node, "D='\\''/opt/quarn/runtimes/node/22.11.0'\\''"));
  EXPECT_TRUE(has(node, R"~(F="node-v$V-linux-$A.tar.gz"; U='\''http://10.0.0.1:8000/node'\''"/dist/v$V")~"));
  EXPECT_TRUE(has(node, R"~(dl "$U/SHASUMS256.txt" "$T/sums")~"));
  // makeDefault: the link script follows for D/bin with the four names.
  EXPECT_TRUE(has(node, "D='\\''/opt/quarn/runtimes/node/22.11.0/bin'\\''; B=/usr/local/bin"));
  EXPECT_TRUE(has(node, "for n in node npm npx corepack; do"));
  EXPECT_TRUE(has(node, R"~(*" v22.11.0 "*) printf '\''%s\n'\'' "Default is now Node.js $V";;)~"));
  // The install folders are made root's and refused when someone else can change them.
  EXPECT_TRUE(has(node, "for r in /opt/quarn /opt/quarn/runtimes /opt/quarn/runtimes/node; do"));
  EXPECT_FALSE(has(*install_command(RuntimeKind::node, "22.11.0", "x64", false), "B=/usr/local/bin"));

  const std::string go = *install_command(RuntimeKind::go, "1.22.1", "amd64", false);
  EXPECT_TRUE(has(go, R"~(F="go$V.linux-$A.tar.gz"; U='\''https://dl.google.com'\''"/go")~"));
  EXPECT_TRUE(has(go, R"~(dl "$U/$F.sha256" "$T/sums")~"));
  const std::string go_link = runtime_link_script(RuntimeKind::go, "/opt/quarn/runtimes/go/1.22.1/bin", "1.22.1");
  EXPECT_TRUE(has(go_link, R"~(got=$(go version 2>&1 | head -n1))~"));
  EXPECT_TRUE(has(go_link, R"~(*" go1.22.1 "*))~"));

  const std::string bun = *install_command(RuntimeKind::bun, "1.1.34", "x64", false);
  EXPECT_TRUE(has(bun, "need unzip unzip"));
  EXPECT_TRUE(has(bun, R"~('\''https://github.com'\''"/oven-sh/bun/releases/download/bun-v$V")~"));
  EXPECT_TRUE(has(bun, R"~(ln -s bun "$D.partial/bin/bunx")~"));

  // A binary in a system folder hands the default back; anything else is linked.
  const std::string unlink = *set_default_command(RuntimeKind::node, "/usr/bin/node", "/usr/bin", "18.20.4");
  EXPECT_TRUE(has(unlink, R"~(echo "Default is now Node.js 18.20.4")~"));
  EXPECT_FALSE(has(unlink, "ln -sfn"));
  for (const char* path : {"/usr/local/bin/node", "/opt/quarn/runtimes/node/22.11.0/bin/node"})
    EXPECT_TRUE(has(*set_default_command(RuntimeKind::node, path, "/opt/quarn/runtimes/node/22.11.0/bin", "22.11.0"),
                    "ln -sfn"))
        << path;

  const std::string removal = *uninstall_command(RuntimeKind::node, "22.11.0");
  EXPECT_TRUE(has(removal, R"~(case "$(readlink "$B/$n")" in "$D"/*) rm -f "$B/$n")~"));
}

TEST(RuntimeInstall, AnswersAndPackageRemovalLines) {
  EXPECT_EQ(set_default_answer(RuntimeKind::node, "22.11.0",
                               "/usr/local/bin/node -> /x/node\nnode -v -> v22.11.0 (/usr/local/bin/node)\nDefault is now Node.js 22.11.0\n"),
            "node -v -> v22.11.0 (/usr/local/bin/node)");
  EXPECT_EQ(set_default_answer(RuntimeKind::go, "1.22.1", "Removed /usr/local/bin/go\n"), "Now 1.22.1");
  EXPECT_EQ(*remove_package_command("nodejs", "apt-get"),
            "DEBIAN_FRONTEND=noninteractive apt-get remove -y 'nodejs'");
  EXPECT_EQ(*remove_package_command("golang", "dnf"), "dnf remove -y 'golang'");
  EXPECT_EQ(*remove_package_command("nodejs", "apk"), "apk del 'nodejs'");
}

// The install script of Node.js 22.11.0 with the root moved into a scratch folder and a curl
// stand-in first on PATH that serves an archive with its right published digest which tar
// cannot unpack.
class ScratchInstall {
 public:
  ScratchInstall() {
    namespace fs = std::filesystem;
    for (const auto* folder : {"/bin", "/files", "/opt"}) fs::create_directories(d + folder);
    fs::permissions(d + "/opt", fs::perms(0755));
    std::ofstream(d + "/bin/curl") << "#!/bin/sh\n"
                                      "for a; do url=$a; done\n"
                                      "while [ $# -gt 0 ]; do [ \"$1\" != -o ] || out=$2; shift; done\n"
                                      "cp \"" << d << "/files/${url##*/}\" \"$out\"\n";
    fs::permissions(d + "/bin/curl", fs::perms(0755));
    EXPECT_EQ(std::system(("cd " + d + "/files && echo not an archive > node-v22.11.0-linux-x64.tar.gz && "
                           "sha256sum node-v22.11.0-linux-x64.tar.gz > SHASUMS256.txt")
                              .c_str()),
              0);
  }
  // The script's exit status and output.
  std::pair<int, std::string> run() const {
    std::string script = install_command(RuntimeKind::node, "22.11.0", "x64", false)->substr(6);  // after "sh -c "
    for (size_t at = script.find("/opt/quarn"); at != std::string::npos; at = script.find("/opt/quarn", at + d.size() + 10))
      script.insert(at, d);
    script.replace(script.find("export PATH="), 12, "export PATH=" + d + "/bin:");
    FILE* pipe = popen(("sh -c " + script + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return {pclose(pipe), out};
  }

  test::TempDir dir;
  const std::string d = dir.path();
};

// The task fails, and neither the version's folder nor its staging folder is left behind.
TEST(RuntimeInstall, UnpackThatFailsLeavesNoStagingFolder) {
  ScratchInstall install;
  namespace fs = std::filesystem;
  const std::string& d = install.d;
  EXPECT_NE(install.run().first, 0);
  EXPECT_TRUE(fs::is_directory(d + "/opt/quarn/runtimes/node"));
  EXPECT_FALSE(fs::exists(d + "/opt/quarn/runtimes/node/22.11.0"));
  EXPECT_FALSE(fs::exists(d + "/opt/quarn/runtimes/node/22.11.0.partial"));
}

// An install folder that anyone but root can write to, by group or by everyone, stops the
// install before anything is downloaded.
TEST(RuntimeInstall, InstallFoldersMustBeRootsAlone) {
  const std::string refusal = "is not a folder that only root can change; nothing was installed.";
  for (const int mode : {0755, 0775, 0757, 0777}) {
    ScratchInstall install;
    namespace fs = std::filesystem;
    fs::create_directories(install.d + "/opt/quarn/runtimes");
    fs::permissions(install.d + "/opt/quarn/runtimes", fs::perms(mode));
    const auto [status, out] = install.run();
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find(refusal) != std::string::npos, mode != 0755) << mode << "\n" << out;
    EXPECT_EQ(out.find("Downloading") != std::string::npos, mode == 0755) << mode << "\n" << out;
  }
}

}  // namespace
}  // namespace quarn::runtimes
