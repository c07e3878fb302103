#include "app/update/minisign.hpp"
#include "app/update/updater.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string base64_file(const fs::path& path) {
  std::string text = read(path);
  std::string out;
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

// A throwaway minisign key pair and signed files, made by the minisign tool itself.
struct Keys {
  explicit Keys(const fs::path& dir, const std::string& name = "update") : dir(dir) {
    pub = dir / (name + ".pub");
    sec = dir / (name + ".key");
    run("minisign -G -W -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1");
  }
  // Signs `file` (prehashed, or legacy) and answers the signature file's text.
  std::string sign(const fs::path& file, bool legacy = false) const {
    fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.string() +
                          " -m " + file.string() + " -t 'quarn test' >/dev/null 2>&1";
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
  write(file, std::string(100000, 'q') + "package");
  std::string prehashed = keys.sign(file);
  std::string legacy = keys.sign(file, true);
  std::string foreign = other.sign(file);
  // base64 of "ED..." begins "RU", of "Ed..." "RW": both forms are under test.
  ASSERT_NE(prehashed.find("\nRU"), std::string::npos) << prehashed;
  ASSERT_NE(legacy.find("\nRW"), std::string::npos) << legacy;

  EXPECT_TRUE(update::verify_file(keys.key(), file, prehashed));
  EXPECT_TRUE(update::verify_file(keys.key(), file, legacy));
  fs::path sig = file.string() + ".sig";
  write(sig, prehashed);
  EXPECT_TRUE(update::verify_file(keys.key(), file, base64_file(sig))) << "manifest form";

  auto refused = [&](const std::string& signature) {
    auto result = update::verify_file(keys.key(), file, signature);
    return result ? std::string("accepted") : result.error();
  };
  EXPECT_EQ(refused(foreign), update::bad_signature_text);
  EXPECT_EQ(refused(""), update::missing_signature_text);
  EXPECT_EQ(refused("garbage"), update::bad_signature_text);
  std::string comment_changed = prehashed;
  comment_changed.replace(comment_changed.find("quarn test"), 10, "quarn TEST");
  EXPECT_EQ(refused(comment_changed), update::bad_signature_text) << "trusted comment is signed";
  write(file, std::string(100000, 'q') + "packagE");
  EXPECT_EQ(refused(prehashed), update::bad_signature_text);
  EXPECT_EQ(refused(legacy), update::bad_signature_text);
}

TEST(Minisign, PublicKeyForms) {
  TempDir dir;
  Keys keys(dir.path());
  std::string file = read(keys.pub);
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

// The feed served over HTTPS on loopback with a CA made for the test.
class HttpsFeed : public testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    www = root / "www";
    fs::create_directories(www);
    std::string r = root.string();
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
      _exit(127);
    }
    // Bounds a hang only: starting python can take seconds on a loaded machine.
    for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(port_file)) << "the HTTPS server did not start";
    base = "https://127.0.0.1:" + read(port_file);
    setenv("QUARN_UPDATE_CA_FILE", (root / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN_UPDATE_CA_FILE");
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  // Publishes version `version` with its package and the signature text `signature`.
  void publish(const std::string& version, const std::string& signature) {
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
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (json::Document{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (json::Document{{"event", "Finished"}}));
  std::size_t received = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(received, package.size());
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
    ASSERT_TRUE(u.check());
    auto result = u.download_and_install([](const json::Document&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(installed.empty());
}

TEST_F(HttpsFeed, NothingNewerAndUntrustedServers) {
  Keys keys(root);
  publish("0.8.3", "");
  auto u = updater(keys);
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(*offer);
  EXPECT_FALSE(u.download_and_install([](const json::Document&) {}));

  unsetenv("QUARN_UPDATE_CA_FILE");  // the test CA is trusted only through the variable
  auto untrusted = u.check();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("The update server could not be reached: "));
}

}  // namespace
}  // namespace quarn::test
