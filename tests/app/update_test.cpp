/*
 * Tests updating end to end: signature checks, feed parsing, download and install, with signatures
 * made by the real minisign command and a feed served over HTTPS. Keys makes the key pairs and
 * signature texts; the Minisign tests pass them straight to verify_file, while the HttpsFeed tests
 * publish them in a manifest. In HttpsFeed, SetUp starts the server, publish writes the manifest,
 * and an Updater runs check before download_and_install. A lambda stands for the installer and
 * stores the package's bytes in installed, so an empty vector proves that a refusal came before
 * the install.
 */
#include "app/update/installer_output.hpp"
#include "app/update/minisign.hpp"
#include "app/update/restart_arguments.hpp"
#include "app/update/updater.hpp"
#include "tests/support/test_env.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fatal assertion returns from the function that holds it, so it needs a void function. Keeping
// it here lets a constructor such as the one of Keys use it; the caller goes on after a failure.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up in the
// comparison that follows and not as an error here.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are on file before a child process or the next line reads them.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Encodes the whole file as one base64 line without breaks: three bytes become four digits of six
// bits each.
std::string base64_file(const fs::path& path) {
  std::string text = read(path);
  std::string out;
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // The cast keeps a byte of 0x80 or more from being sign-extended, which would set all the bits
    // above it in n.
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    // A missing second or third byte becomes padding. A last group of just "q" (0x71) gives n =
    // 0x710000, digits 28 and 16, so "cQ==".
    out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

// A throwaway minisign key pair and signed files, made by the minisign tool itself.
struct Keys {
  // The name is the stem of both key files, so a second pair can live in the same folder. With -W
  // minisign leaves the secret key without a password, and neither this command nor a later
  // signing stops to ask for one.
  explicit Keys(const fs::path& dir, const std::string& name = "update") : dir(dir) {
    pub = dir / (name + ".pub");
    sec = dir / (name + ".key");
    run("minisign -G -W -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1");
  }
  // Signs `file` (prehashed, or legacy) and answers the signature file's text; without a
  // comment, minisign writes its own trusted comment, which names the file.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "") const {
    // This is the name minisign gives a signature file when none is passed.
    fs::path sig = file.string() + ".minisig";
    // With the old file gone, a failed signing reads as an empty text and cannot pass off the
    // previous signature as the new one.
    fs::remove(sig);
    // The comment goes between single quotes, so it must not contain one itself.
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.string() +
                          " -m " + file.string() + (comment.empty() ? "" : " -t '" + comment + "'") +
                          " >/dev/null 2>&1";
    // Not a fatal assertion, because those cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(sig);
  }
  update::PublicKey key() const {
    auto key = update::parse_public_key(read(pub));
    EXPECT_TRUE(key) << key.error();
    return *key;
  }
  fs::path dir, pub, sec;
};

TEST(Minisign, VerifiesBothFormsAndRefusesTheRest) {
  TempDir dir;
  Keys keys(dir.path());
  Keys other(dir.path(), "other");
  fs::path file = fs::path(dir.path()) / "quarn_1.0.0_amd64.deb";
  // The name matters: when sign gets no comment, the signed trusted comment carries this file
  // name, and signed_version reads the version out of it.
  write(file, std::string(100000, 'q') + "package");
  std::string prehashed = keys.sign(file, false, "quarn test");
  std::string legacy = keys.sign(file, true, "quarn test");
  std::string foreign = other.sign(file);
  // base64 of "ED..." begins "RU", of "Ed..." "RW": both forms are under test.
  ASSERT_NE(prehashed.find("\nRU"), std::string::npos) << prehashed;
  ASSERT_NE(legacy.find("\nRW"), std::string::npos) << legacy;

  // On success verify_file answers the trusted comment. A refusal becomes the word "refused",
  // which cannot equal the comment, so one comparison covers both the outcome and the text.
  EXPECT_EQ(update::verify_file(keys.key(), file, prehashed).value_or("refused"), "quarn test");
  EXPECT_EQ(update::verify_file(keys.key(), file, legacy).value_or("refused"), "quarn test");
  fs::path sig = file.string() + ".sig";
  write(sig, prehashed);
  // The signature file may also arrive as base64 of its whole text, and must then verify just as
  // the plain text does.
  EXPECT_TRUE(update::verify_file(keys.key(), file, base64_file(sig))) << "manifest form";

  // Turns either outcome into a text, so that a wrongly accepted signature shows up as "accepted"
  // in the failure message.
  auto refused = [&](const std::string& signature) {
    auto result = update::verify_file(keys.key(), file, signature);
    return result ? std::string("accepted") : result.error();
  };
  // A well-formed signature over the very same file, but made with the other key pair.
  EXPECT_EQ(refused(foreign), update::bad_signature_text);
  EXPECT_EQ(refused(""), update::missing_signature_text);
  EXPECT_EQ(refused("garbage"), update::bad_signature_text);
  std::string comment_changed = prehashed;
  // "quarn test" has 10 characters and the replacement has as many, so nothing moves: the case of
  // four letters is the sole difference.
  comment_changed.replace(comment_changed.find("quarn test"), 10, "quarn TEST");
  EXPECT_EQ(refused(comment_changed), update::bad_signature_text) << "trusted comment is signed";
  // Just the last byte of the package differs, so both signature forms must cover the file to its
  // very end.
  write(file, std::string(100000, 'q') + "packagE");
  EXPECT_EQ(refused(prehashed), update::bad_signature_text);
  EXPECT_EQ(refused(legacy), update::bad_signature_text);
}

TEST(Minisign, SignedVersion) {
  // A version field wins over the file name, whichever comes first. Without it the version is what
  // stands between "quarn_" and the next underscore: "quarn_1.2.3-rc.1_arm64.deb" gives
  // "1.2.3-rc.1", with folders before the name ignored. Another package name, an empty version
  // ("quarn__amd64.deb") or a name without an architecture part gives none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"timestamp:1700000000\tfile:quarn_0.9.0_amd64.deb\thashed", "0.9.0"},
      {"timestamp:1700000000\tfile:/srv/feed/quarn_1.2.3-rc.1_arm64.deb", "1.2.3-rc.1"},
      {"version:0.9.1\tfile:quarn_0.9.0_amd64.deb", "0.9.1"},
      {"file:quarn_0.9.0_amd64.deb\tversion:0.9.1", "0.9.1"},
      {"quarn test", std::nullopt},
      {"file:other_0.9.0_amd64.deb", std::nullopt},
      {"file:quarn__amd64.deb", std::nullopt},
      {"file:quarn_0.9.0.deb", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(update::signed_version(comment), version) << comment;
  // The feed may write its version with a leading "v"; the comparison ignores it. No value means
  // no refusal.
  EXPECT_EQ(update::signed_version_refusal("file:quarn_0.9.0_amd64.deb", "v0.9.0"), std::nullopt);
  EXPECT_EQ(update::signed_version_refusal("file:quarn_0.8.9_amd64.deb", "0.9.0"),
            "The update's signature is for version 0.8.9, not for 0.9.0 as the update feed says, so "
            "it was not installed.");
  // A comment that names no version is refused as well, with a sentence of its own, since nothing
  // then ties the signature to the version on offer.
  EXPECT_EQ(update::signed_version_refusal("quarn test", "0.9.0"),
            "The update's signature does not name the version it is for, so it was not installed.");
}

TEST(UpdateRestart, DropsTheLinksTheFirstStartActedOn) {
  // Links are recognised by the "quarn:" scheme, with or without slashes after it. The program
  // name, the options and plain file names stay, in their order.
  EXPECT_EQ(update::restart_arguments({"/usr/bin/quarn", "quarn://connect/1f0c", "--automation",
                                       "quarn:page/tunnels", "notes.txt"}),
            (std::vector<std::string>{"/usr/bin/quarn", "--automation", "notes.txt"}));
  EXPECT_EQ(update::restart_arguments({"quarn"}), std::vector<std::string>{"quarn"});
}

// The installer runs apt-get through pkexec, here a stand-in on PATH that records its arguments
// and its standard input, prints what apt printed on a test host for a package whose dependency
// cannot be met, and answers as pkexec and apt-get do. What it prints is the message's, never this
// process's standard output (for quarn-ipc, the stream of answers).
TEST(UpdateInstaller, RunsAptGetThroughPkexecAndTellsWhyItFailed) {
  TempDir dir;
  const fs::path bin = fs::path(dir.path()) / "bin";
  fs::create_directories(bin);
  const fs::path apt_said = fs::path(QUARN_FIXTURES_DIR) / "update" / "apt_unmet_dependency.txt";
  // The script finds its own folder through $0 and leaves one argument per line in args and the
  // target of descriptor 0 in stdin. Unless said exists, it sends the first 10 lines of the
  // fixture to standard output and the rest to standard error, so both streams are in play. Its
  // exit status comes from the status file.
  write(bin / "pkexec", "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$here/args\"\n"
                        "readlink /proc/self/fd/0 > \"$here/stdin\"\n"
                        "if [ -f \"$here/said\" ]; then cat \"$here/said\" >&2; else\n"
                        "head -n 10 '" + apt_said.string() + "'\ntail -n +11 '" + apt_said.string() + "' >&2; fi\n"
                        "exit $(cat \"$here/status\")\n");
  // The script has to be executable to be found as a command on PATH.
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  // Copied into a string before PATH is set, because setenv may invalidate the pointer that getenv
  // returned.
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  // The folder goes first so that its pkexec is found before a real one. The old entries stay, as
  // the script needs cat, head, tail and dirname.
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const fs::path package = fs::path(dir.path()) / "quarn_0.9.0_amd64.deb";
  // pkexec without a polkit agent to ask: its own words, as it printed them with no desktop.
  const std::string no_agent =
      "Error creating textual authentication agent: Error opening current controlling terminal "
      "for the process (`/dev/tty'): No such device or address";
  struct Case {
    const char* status;
    std::string said;  // empty: what apt printed
    std::string error;
  };
  // The exit status decides, not the output: status 0 is a success although the script prints
  // apt's error lines, and 126 gets a fixed sentence without them. Other statuses are named,
  // followed by the reason taken from the output.
  const Case cases[] = {
      {"0", "", ""},
      {"126", "", "The update was not installed: the administrator password was not given."},
      {"100", "", "The system installer failed (exit status 100):\n"
                  "quarn : Depends: libquarn-missing1 (>= 2) but it is not installable\n"
                  "E: Unable to correct problems, you have held broken packages."},
      {"127", no_agent + "\n", "The system installer failed (exit status 127):\n" + no_agent},
  };
  const fs::path own_output = fs::path(dir.path()) / "stdout";
  for (const auto& [status, said, error] : cases) {
    write(bin / "status", status);
    // A text left by an earlier case would replace the apt fixture in a case that has none of its
    // own.
    fs::remove(bin / "said");
    if (!said.empty()) write(bin / "said", said);
    // Text still buffered by this process would otherwise be written into the capture file once
    // descriptor 1 points there.
    std::fflush(stdout);
    // Standard output is swapped at the descriptor and not in the stream, because a child process
    // inherits the descriptor. The copy in kept is what brings the real output back.
    const int kept = dup(1);
    const int file = ::open(own_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    auto result = update::install_with_apt(package);
    // Flushed before the swap back, so that anything this process printed during the install lands
    // in the file and fails the check below.
    std::fflush(stdout);
    dup2(kept, 1);
    ::close(kept);
    ::close(file);
    EXPECT_EQ(result ? std::string() : result.error(), error) << status;
    // pkexec starts its command with a reduced environment, so DEBIAN_FRONTEND has to be set after
    // it, through env. The package path is a single argument of its own.
    EXPECT_EQ(read(bin / "args"), "env\nDEBIAN_FRONTEND=noninteractive\napt-get\ninstall\n-y\n" +
                                      package.string() + "\n")
        << status;
    // With no input to read, a question from apt or dpkg meets the end of the file and cannot hang
    // the update.
    EXPECT_EQ(read(bin / "stdin"), "/dev/null\n") << status;
    EXPECT_EQ(read(own_output), "") << status;
  }
  setenv("PATH", saved.c_str(), 1);
}

// An update is installed only over the program the package installed: a copy from `make install`
// or a build folder would stay what runs after the restart.
TEST(UpdateInstaller, OnlyReplacesTheProgramOfThePackage) {
  TempDir dir;
  const fs::path info = fs::path(dir.path()) / "info";
  fs::create_directories(info);
  // The form of dpkg's own list of a package's files: one absolute path per line, folders
  // included.
  write(info / "quarn.list", "/.\n/usr\n/usr/bin\n/usr/bin/quarn\n/usr/share/applications/quarn.desktop\n");
  EXPECT_EQ(update::not_from_package_refusal("/usr/bin/quarn", info), std::nullopt);
  // The expected sentence differs between the cases in the path alone.
  const auto refusal = [](const std::string& path) {
    return "This Quarn was not installed from its package (it runs from " + path +
           "), so the update would be installed beside it and not replace it. Update it the way it "
           "was installed.";
  };
  EXPECT_EQ(update::not_from_package_refusal("/usr/local/bin/quarn", info), refusal("/usr/local/bin/quarn"));
  EXPECT_EQ(update::not_from_package_refusal("/home/me/quarn/build/app/quarn", info),
            refusal("/home/me/quarn/build/app/quarn"));
  // The same path, but the package is not installed (a copy put there by hand).
  fs::remove(info / "quarn.list");
  EXPECT_EQ(update::not_from_package_refusal("/usr/bin/quarn", info), refusal("/usr/bin/quarn"));
  // The line begins with the program's path but goes on, so a search for the path as a mere part
  // of the text would wrongly match. The whole line must be equal.
  write(info / "quarn.list", "/usr/bin/quarnx\n");
  EXPECT_EQ(update::not_from_package_refusal("/usr/bin/quarn", info), refusal("/usr/bin/quarn"));
}

// The lines of what apt and dpkg printed (captured on a test host) that say why an install failed.
TEST(UpdateInstaller, ReasonsOfTheInstaller) {
  const fs::path fixtures = fs::path(QUARN_FIXTURES_DIR) / "update";
  // When error lines exist, they alone make up the reason. Otherwise the last six lines that are
  // not blank are used, with carriage returns and outer spaces removed: of the seven words below,
  // "one" is dropped and "  three" becomes "three".
  const std::pair<std::string, std::string> cases[] = {
      {read(fixtures / "apt_unmet_dependency.txt"),
       "quarn : Depends: libquarn-missing1 (>= 2) but it is not installable\n"
       "E: Unable to correct problems, you have held broken packages."},
      {read(fixtures / "apt_postinst_failed.txt"),
       "dpkg: error processing package quarn (--configure):\n"
       "installed quarn package post-installation script subprocess returned error exit status 1\n"
       "E: Sub-process /usr/bin/dpkg returned an error code (1)"},
      // No error line: the last lines printed.
      {"one\ntwo\r\n\n  three\nfour\nfive\nsix\nseven\n", "two\nthree\nfour\nfive\nsix\nseven"},
      {"", ""},
  };
  for (const auto& [output, reason] : cases) EXPECT_EQ(update::installer_reason(output), reason) << output;
}

TEST(Minisign, PublicKeyForms) {
  TempDir dir;
  Keys keys(dir.path());
  std::string file = read(keys.pub);
  // The key file is a comment line followed by the key line. Cutting after the first line break
  // and dropping the last character, the closing line break, leaves the bare key.
  std::string line = file.substr(file.find('\n') + 1);
  line.pop_back();
  auto from_file = update::parse_public_key(file);
  auto from_base64 = update::parse_public_key(base64_file(keys.pub));
  auto from_line = update::parse_public_key(line);
  ASSERT_TRUE(from_file && from_base64 && from_line);
  EXPECT_EQ(from_base64->key, from_file->key);
  EXPECT_EQ(from_line->key_id, from_file->key_id);
  EXPECT_FALSE(update::parse_public_key("not a key"));
}

TEST(UpdateFeed, Versions) {
  // Parts compare as numbers, so 0.10.0 is newer than 0.9.9, and a pre-release comes before its
  // release: 0.9.0-beta.1 does not replace 0.9.0, but 0.9.0 replaces it. A candidate without three
  // parts is never an update, so "0.9" is not offered over 0.8.3.
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (auto [candidate, current, newer] :
       {Case{"0.8.4", "0.8.3", true}, Case{"0.10.0", "0.9.9", true}, Case{"v1.0.0", "0.8.3", true},
        Case{"0.8.3", "0.8.3", false}, Case{"0.8.2", "0.8.3", false},
        Case{"0.9.0-beta.1", "0.9.0", false}, Case{"0.9.0", "0.9.0-beta.1", true},
        Case{"0.9", "0.8.3", false}, Case{"x", "0.8.3", false}})
    EXPECT_EQ(update::is_newer_version(candidate, current), newer)
        << candidate << " vs " << current;
}

// A feed that was read but names its package over plain http says so, rather than that it could
// not be read; a package without any address is an unreadable answer.
TEST(UpdateFeed, PackageAddressMustBeHttps) {
  // Both architectures get the same entry, so the test gives the same result on either kind of
  // machine.
  auto feed = [](const std::string& url) {
    return nlohmann::json{{"version", "0.9.0"},
                          {"platforms",
                           {{"linux-x86_64", {{"url", url}, {"signature", "s"}}},
                            {"linux-aarch64", {{"url", url}, {"signature", "s"}}}}}}
        .dump();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"http://updates.example/quarn_0.9.0_amd64.deb",
       "The update feed names the package of 0.9.0 at http://updates.example/quarn_0.9.0_amd64.deb, "
       "but a package's address must use https."},
      {"", "The update feed's answer could not be read."},
  };
  for (const auto& [url, error] : cases) {
    auto offer = update::read_manifest(feed(url), "0.8.3");
    ASSERT_FALSE(offer) << url;
    EXPECT_EQ(offer.error(), error);
  }
}

// The feed served over HTTPS on loopback with a CA made for the test.
class HttpsFeed : public testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    www = root / "www";
    // The server is handed this folder to serve; the private keys stay one level above it.
    fs::create_directories(www);
    std::string r = root.string();
    // Makes the CA, then a server certificate signed by it. The address has to be in
    // subjectAltName, since clients match an IP address there. The commands are chained with &&,
    // so the first that fails ends the chain and run reports it.
    run("cd " + r +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=quarn-test-ca -keyout ca.key -out ca.pem >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
        "-keyout server.key -out server.csr >/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
        "-extfile ext.cnf -out server.pem >/dev/null 2>&1");
    fs::path script = fs::path(QUARN_FIXTURES_DIR).parent_path() / "app" / "https_feed_server.py";
    fs::path port_file = root / "port";
    server = fork();
    if (server == 0) {
      execlp("python3", "python3", script.c_str(), www.c_str(), (root / "server.pem").c_str(),
             (root / "server.key").c_str(), port_file.c_str(), nullptr);
      // Reached when python3 could not be started. _exit ends the child without running the
      // parent's exit handlers or going on with the tests in a second process.
      _exit(127);
    }
    // Bounds a hang only: starting python can take seconds on a loaded machine.
    for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(port_file)) << "the HTTPS server did not start";
    // The port file holds the bare number, which is appended as it is. Its appearance is also the
    // sign that the server is ready.
    base = "https://127.0.0.1:" + read(port_file);
    setenv("QUARN_UPDATE_CA_FILE", (root / "ca.pem").c_str(), 1);
  }
  // Runs after a failed SetUp too, so it must cope with a server that was never started.
  void TearDown() override {
    unsetenv("QUARN_UPDATE_CA_FILE");
    // The value stays -1 when no child exists, and kill with -1 would signal every process this
    // user may signal.
    if (server > 0) {
      kill(server, SIGTERM);
      // Collects the child, so it does not stay as a zombie and is gone before the next test
      // starts its own server.
      waitpid(server, nullptr, 0);
    }
  }

  // Publishes version `version` with its package and the signature text `signature`.
  void publish(const std::string& version, const std::string& signature) {
    // Both architectures carry the same signature text, so a test that expects success must put
    // identical bytes in both packages.
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Faster terminals"},
        {"pub_date", "2025-01-02T03:04:05Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", base + "/quarn_" + version + "_amd64.deb"}, {"signature", signature}}},
          {"linux-aarch64",
           {{"url", base + "/quarn_" + version + "_arm64.deb"}, {"signature", signature}}}}}};
    write(www / "latest.json", manifest.dump());
  }

  // The updater believes it runs 0.8.3 and takes the public key in its base64 form. The installer
  // lambda keeps a pointer to the fixture, always succeeds, and reads the package during the call,
  // so the checks do not depend on the download still being there afterwards.
  update::Updater updater(const Keys& keys) {
    return update::Updater({base + "/latest.json", base64_file(keys.pub), "0.8.3"},
                           [this](const fs::path& package) -> std::expected<void, std::string> {
                             installed.push_back(read(package));
                             return {};
                           });
  }

  TempDir dir;
  fs::path root, www;
  pid_t server = -1;
  std::string base;
  std::vector<std::string> installed;
};

TEST_F(HttpsFeed, GoodPackageReachesTheInstaller) {
  Keys keys(root);
  std::string package = std::string(300000, 'd') + "deb";
  write(www / "quarn_0.9.0_amd64.deb", package);
  write(www / "quarn_0.9.0_arm64.deb", package);
  publish("0.9.0", keys.sign(www / "quarn_0.9.0_amd64.deb"));
  auto u = updater(keys);
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error();
  // The outer value says that the feed was read, the inner one that it offers something newer.
  ASSERT_TRUE(*offer);
  // Compared as ordered values: the page gets the offer's keys in this order.
  EXPECT_EQ(update::offer_json(**offer), (json::Document{{"version", "0.9.0"},
                                                         {"currentVersion", "0.8.3"},
                                                         {"date", "2025-01-02T03:04:05Z"},
                                                         {"body", "Faster terminals"}}));
  std::vector<json::Document> events;
  auto result = u.download_and_install([&](const json::Document& e) { events.push_back(e); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed, std::vector<std::string>{package});
  // Started, at least one Progress and Finished make three. How many pieces the download comes in
  // is not fixed, so the lengths are added up and compared with the package's 300003 bytes.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (json::Document{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (json::Document{{"event", "Finished"}}));
  std::size_t received = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(received, package.size());
}

// A program the package did not install is told so with the offer, and nothing is downloaded
// for an install that would be refused.
TEST_F(HttpsFeed, AnOfferThisProgramCannotTakeSaysSoBeforeTheDownload) {
  Keys keys(root);
  write(www / "quarn_0.9.0_amd64.deb", "package");
  write(www / "quarn_0.9.0_arm64.deb", "package");
  publish("0.9.0", keys.sign(www / "quarn_0.9.0_amd64.deb"));
  const std::string refusal = "This Quarn was not installed from its package.";
  // The third argument is asked whether this program can be updated at all. Its text must reach
  // both the offer and the download's error unchanged.
  update::Updater u({base + "/latest.json", base64_file(keys.pub), "0.8.3"},
                    [this](const fs::path& package) -> std::expected<void, std::string> {
                      installed.push_back(read(package));
                      return {};
                    },
                    [&refusal] { return std::optional<std::string>(refusal); });
  auto offer = u.check();
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ(update::offer_json(**offer), (json::Document{{"version", "0.9.0"},
                                                         {"currentVersion", "0.8.3"},
                                                         {"date", "2025-01-02T03:04:05Z"},
                                                         {"body", "Faster terminals"},
                                                         {"notInstallable", refusal}}));
  std::vector<json::Document> events;
  auto result = u.download_and_install([&](const json::Document& e) { events.push_back(e); });
  EXPECT_EQ(result, std::unexpected(refusal));
  // Not even Started is reported, which shows that the refusal comes before the transfer.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(installed.empty());
}

TEST_F(HttpsFeed, BadOrMissingSignatureIsRefused) {
  Keys keys(root);
  Keys other(root, "other");
  write(www / "quarn_0.9.0_amd64.deb", "package");
  write(www / "quarn_0.9.0_arm64.deb", "package");
  struct Case {
    std::string signature;
    std::string_view error;
  };
  for (const auto& c : {Case{other.sign(www / "quarn_0.9.0_amd64.deb"), update::bad_signature_text},
                        Case{"", update::missing_signature_text}}) {
    publish("0.9.0", c.signature);
    auto u = updater(keys);
    // The check still succeeds: it offers the version, and the signature is judged in
    // download_and_install.
    ASSERT_TRUE(u.check());
    auto result = u.download_and_install([](const json::Document&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(installed.empty());
}

TEST_F(HttpsFeed, PackageSignedForAnotherVersionIsRefused) {
  Keys keys(root);
  // A genuine signed package of 0.8.9, served as 0.9.0.
  write(www / "quarn_0.8.9_amd64.deb", "older package");
  // Signed without a comment of its own, so minisign's trusted comment names the 0.8.9 file. That
  // comment is itself signed and is what gives the version away.
  const std::string older = keys.sign(www / "quarn_0.8.9_amd64.deb");
  // The copies have the same bytes, so the signature is valid for them. Only the comparison of
  // versions can refuse this package.
  fs::copy_file(www / "quarn_0.8.9_amd64.deb", www / "quarn_0.9.0_amd64.deb");
  fs::copy_file(www / "quarn_0.8.9_amd64.deb", www / "quarn_0.9.0_arm64.deb");
  publish("0.9.0", older);
  auto u = updater(keys);
  ASSERT_TRUE(u.check());
  auto result = u.download_and_install([](const json::Document&) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The update's signature is for version 0.8.9, not for 0.9.0 as the update feed says, so "
            "it was not installed.");
  EXPECT_TRUE(installed.empty());
}

TEST_F(HttpsFeed, DownloadFailuresSayWhatWentWrong) {
  Keys keys(root);
  struct Case {
    const char* file;  // what the feed's package address serves, "" for nothing
    std::string error;
  };
  const Case cases[] = {
      {"", "The update server answered HTTP 404 (not found) for the update."},
      {"quarn_0.9.0_amd64.deb.cut",
       "The download of the update was cut short: 5000 of 10000 bytes arrived."},
  };
  for (const auto& c : cases) {
    // The folder is emptied so that a package from an earlier case cannot answer this one.
    fs::remove_all(www);
    fs::create_directories(www);
    if (*c.file) {
      // The file holds 5000 bytes, the number expected to arrive; the error's 10000 is the length
      // that was announced.
      write(www / c.file, std::string(5000, 'p'));
      write(www / "quarn_0.9.0_arm64.deb.cut", std::string(5000, 'p'));
    }
    // Filler in the shape of a signature file. Both expected errors come from the transfer, so its
    // content is not what decides.
    publish("0.9.0", "untrusted comment: x\nRWQ\ntrusted comment: x\nx\n");
    auto u = updater(keys);
    ASSERT_TRUE(u.check());
    auto result = u.download_and_install([](const json::Document&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << c.file;
  }
  // With the manifest gone the same status is reported for the feed and no longer for the update,
  // so the message tells which request failed.
  fs::remove(www / "latest.json");
  auto u = updater(keys);
  auto check = u.check();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "The update server answered HTTP 404 (not found) for the update feed.");
  EXPECT_TRUE(installed.empty());
}

TEST_F(HttpsFeed, NothingNewerAndUntrustedServers) {
  Keys keys(root);
  // The feed names the version already in use. That is a successful check with an empty offer, and
  // a download without an offer must then fail.
  publish("0.8.3", "");
  auto u = updater(keys);
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(*offer);
  EXPECT_FALSE(u.download_and_install([](const json::Document&) {}));

  unsetenv("QUARN_UPDATE_CA_FILE");  // the test CA is trusted only through the variable
  auto untrusted = u.check();
  ASSERT_FALSE(untrusted);
  // Just the opening is compared, as the words after the colon depend on the cause of the failed
  // connection.
  EXPECT_TRUE(untrusted.error().starts_with("The update server could not be reached: "));
}

}  // namespace
}  // namespace quarn::test
