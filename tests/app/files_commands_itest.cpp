// The file and transfer commands through the dispatcher against the loopback sshd: text files,
// uploads and downloads with progress and cancel (also with sudo), and copies between servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/file_hash.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How the page passes a channel: its id, a JSON unsigned number.
json channel_ref(uint64_t id) { return {{"$channel", id}}; }

// The ids are what the tests pass as "id", "fromId" and "toId". Two entries come from the same
// environment variable, so "key" and "key-again" reach one account while their ids differ;
// MoveOntoItselfIsRefused depends on that to show that ids alone do not decide whether two servers
// are the same.
std::vector<store::Server> test_servers() {
  auto key = ssh::test::key_server("QUARN_TEST_KEY_USER");
  key.id = "key";
  auto sudo = ssh::test::key_server("QUARN_TEST_NOPASSWD_USER");
  sudo.id = "sudo";
  auto key_again = ssh::test::key_server("QUARN_TEST_KEY_USER");
  key_again.id = "key-again";  // the same login as "key" under another entry
  return {key, sudo, key_again};
}

// Each test gets a new harness and its own scratch folder on the server. The commands under test
// go through the dispatcher with call(), while sh() bypasses it and talks to the session manager
// directly, so that files are prepared and results checked independently of the code being tested.
class FilesCommands : public ::testing::Test {
 protected:
  // The harness is built from data.path(), so data has to be declared before it: members are
  // initialised in declaration order, not in the order of this list.
  FilesCommands() : harness(data.path(), {}, test_servers()) {
    // This replaces the session manager before SetUp opens the first connection, so sh() and the
    // dispatched commands use this one, backed by a secret store in memory.
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
  }
  void SetUp() override {
    // A failed mktemp becomes an empty string, which the next line turns into a fatal failure.
    // Going on with an empty value would make paths such as remote + "/f" point at the server's
    // root folder.
    remote = sh("mktemp -d /tmp/quarn-files-cmd-XXXXXX").value_or("");
    ASSERT_FALSE(remote.empty());
    // mktemp -d makes the folder with mode 700. The "sudo" login is a different account and must
    // be able to enter it when servers copy to each other. ASSERT_TRUE on the optional asks
    // whether the command succeeded; chmod prints nothing, and an empty string still counts as
    // success.
    ASSERT_TRUE(sh("chmod 755 " + q(remote)));
  }
  void TearDown() override {
    // The name is rebuilt from the process id in the same way in the tests that create a root-only
    // folder, so the two spellings must stay in step. The removal runs as root because these
    // folders can hold files owned by root or by the other login; rm -f accepts names that were
    // not created in this test.
    const std::string root_dir = "/tmp/quarn-files-cmd-root-" + std::to_string(::getpid());
    (void)sh("rm -rf -- " + q(remote) + " " + q(root_dir) + " " + q(root_dir + ".start"), "sudo", true);
  }

  static std::string q(const std::string& s) { return ssh::shell_single_quote(s); }

  // Runs a command on a test login; its trimmed output.
  std::optional<std::string> sh(const std::string& command, const std::string& id = "key",
                                bool sudo = false) {
    // The id must be one from test_servers(), because the lookup result is dereferenced straight
    // away.
    auto server = app::app_state_server_by_id(*harness.services.app_state, id);
    // Blocks the test thread until the command ends, with a limit of 60 s.
    auto out = runtime::block_on(ssh::session_manager_run(
        *harness.services.app_state->sessions, *server, command, std::nullopt, 60s, sudo));
    // A non-zero exit marks the test as failed but does not stop it. Callers that cannot go on
    // without the command wrap the call in ASSERT_TRUE, which fails on the nullopt.
    if (out.exit_code != 0) {
      ADD_FAILURE() << command << ": " << out.stderr_text;
      return std::nullopt;
    }
    // The trimming explains the expected strings below: a file holding "two\n" is compared with
    // "two", while line breaks inside the output remain, as in "two\n640".
    return std::string(ssh::trim_unicode(out.stdout_text));
  }

  // Returns without waiting for the answer, so a test can act while the command is still running,
  // as the cancel test does. Ids count up from 1 within a test and pair each reply with its
  // request.
  uint64_t start(std::string command, json args) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, std::move(command), std::move(args)));
    return id;
  }
  // Maps a reply with ok unset to the unexpected side, so tests can compare error() with the
  // message text. The deadline is checked between calls to wait_reply, and a reply that never
  // comes shows up as the error "no reply" instead of a hang.
  std::expected<json, json> finish(uint64_t id, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto reply = harness.front_end.wait_reply(id)) {
        if (!reply->ok) return std::unexpected(reply->value);
        return reply->value;
      }
    }
    return std::unexpected(json("no reply"));
  }
  std::expected<json, json> call(std::string command, json args) {
    return finish(start(std::move(command), std::move(args)));
  }
  std::vector<json> channel(uint64_t id) {
    // The front end's message list is shared, so it is read under its mutex. The matches are
    // copied out, which lets callers loop over them after the lock is released.
    std::lock_guard guard(harness.front_end.mutex);
    std::vector<json> out;
    for (const auto& [ch, message] : harness.front_end.channel_messages)
      if (ch == id) out.push_back(message);
    return out;
  }
  // The first message on the channel whose event is `event`, waiting for it.
  bool wait_event(uint64_t ch, const std::string& event) {
    // Gives up after 2000 rounds with a 5 ms sleep, so after at least 10 s. Each round looks
    // through the channel from its beginning, so an event that arrived before this call is found
    // too.
    for (int i = 0; i < 2000; ++i) {
      for (const auto& m : channel(ch))
        if (m["event"] == event) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Bytes that differ from block to block, so that a piece landing at the wrong offset or twice
  // changes the file's hash.
  std::string big_file(const std::string& name, size_t mib) {
    // The name may contain a subfolder, which must already exist because the stream does not
    // create it.
    const std::string path = local.path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // Seeding with the size makes the content repeatable: the same mib gives the same bytes in
    // each run, and files of different sizes start from different seeds.
    std::mt19937_64 random(mib);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < mib; ++i) {
      // Fills the 1 MiB block eight bytes at a time, 131072 values in all. The size is a multiple
      // of 8, so the last memcpy ends exactly at the block's end; another block size would have to
      // keep that.
      for (size_t j = 0; j < block.size(); j += 8) {
        const uint64_t v = random();
        std::memcpy(block.data() + j, &v, 8);
      }
      out.write(block.data(), 1 << 20);
    }
    return path;
  }
  std::string remote_sum(const std::string& path, const std::string& id = "key",
                         bool sudo = false) {
    // Reading from standard input keeps the file name out of the output, and cut drops the "-"
    // that sha256sum prints in its place. A failure yields an empty string, which equals no real
    // hash, so the comparison in the test fails.
    return sh("sha256sum < " + q(path) + " | cut -d' ' -f1", id, sudo).value_or("");
  }

  // Declared ahead of the harness for its constructor, and destroyed after it, so the folder
  // outlives the harness that was given its path.
  test::TempDir data;
  test::TempDir local;
  test::Harness harness;
  std::string remote;
  uint64_t next_id = 0;
};

TEST_F(FilesCommands, ListingAndCapabilities) {
  ASSERT_TRUE(sh("cd " + q(remote) + " && printf abc > f && ln -s f l"));
  auto list = call("files_list", {{"id", "key"}, {"path", remote}, {"sudo", false}});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The loop makes no assumption about the order of the entries. With exactly two of them, the one
  // not called "l" must be "f", whose three bytes come from printf abc.
  for (const auto& e : *list) {
    if (e["name"] == "l") {
      EXPECT_EQ(e["kind"], "link");
      EXPECT_EQ(e["linkTarget"], "f");
    } else {
      EXPECT_EQ(e["size"], 3);
      // A plain file still carries the linkTarget key, with null as its value.
      EXPECT_TRUE(e["linkTarget"].is_null());
    }
  }
  auto caps = call("files_capabilities", {{"id", "key"}});
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ((*caps)["user"], ssh::test::require_env("QUARN_TEST_KEY_USER"));
  auto gone = call("files_list", {{"id", "nobody"}, {"path", "/"}, {"sudo", false}});
  EXPECT_EQ(gone.error(), "This server is no longer in the library.");
  // Refused on the desktop before any server is looked up.
  auto refused =
      call("files_op",
           {{"id", "nobody"}, {"op", {{"op", "delete"}, {"paths", {"//"}}}}, {"sudo", false}});
  EXPECT_EQ(refused.error(), "Refusing to delete /.");
}

// The steps build on each other: the token from the first read of f allows the first save, that
// save's token is then made stale, and the count of files in the folder depends on the earlier
// clean-up.
TEST_F(FilesCommands, TextFiles) {
  // The two sizes sit on either side of the limit: 5000000 bytes are still returned as text,
  // 5000001 are not.
  const std::string at_limit = remote + "/limit", over = remote + "/over", f = remote + "/f";
  // tr turns the zero bytes of the first file into letters, so that it is plain text. The second
  // may stay all zeros, since its content is not returned. Mode 640 on f is there to show later
  // that a save keeps the permissions.
  ASSERT_TRUE(sh("head -c 5000000 /dev/zero | tr '\\0' a > " + q(at_limit) +
                 " && head -c 5000001 /dev/zero > " + q(over) + " && printf 'one\\n' > " + q(f) +
                 " && chmod 640 " + q(f)));
  auto big = call("file_read", {{"id", "key"}, {"path", over}, {"sudo", false}});
  ASSERT_TRUE(big) << big.error();
  // The modification time cannot be known beforehand, so it is copied from the answer and
  // everything else is compared exactly. A file that is too large is a successful answer with null
  // text, not an error.
  EXPECT_EQ(*big, json::parse(R"({"binary":false,"mtime":)" + (*big)["mtime"].dump() +
                              R"(,"size":5000001,"text":null,"tooLarge":true})"));
  auto limit = call("file_read", {{"id", "key"}, {"path", at_limit}, {"sudo", false}});
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ((*limit)["text"].get<std::string>().size(), 5000000u);

  auto read = call("file_read", {{"id", "key"}, {"path", f}, {"sudo", false}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["text"], "one\n");
  // A UTF-8 file may hold U+FFFD of its own; only bytes that are not UTF-8 make a file binary.
  const std::string replacement = remote + "/replacement", latin1 = remote + "/latin1";
  // The octal bytes 357 277 275 are EF BF BD, the UTF-8 form of U+FFFD. The single byte 351 is E9,
  // which in UTF-8 must be followed by continuation bytes; here a newline follows, so the file is
  // not valid UTF-8.
  ASSERT_TRUE(sh("printf 'caf\\357\\277\\275\\n' > " + q(replacement) + " && printf 'caf\\351\\n' > " +
                 q(latin1)));
  auto own = call("file_read", {{"id", "key"}, {"path", replacement}, {"sudo", false}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ((*own)["text"], "caf\xEF\xBF\xBD\n");
  EXPECT_EQ((*own)["binary"], false);
  auto other = call("file_read", {{"id", "key"}, {"path", latin1}, {"sudo", false}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["binary"], true);
  EXPECT_TRUE((*other)["text"].is_null());
  // Removes both samples so that limit, over and f are left, the three files that the later ls -A
  // count expects.
  ASSERT_TRUE(sh("rm -- " + q(replacement) + " " + q(latin1)));
  // A name that is not UTF-8 is listed with U+FFFD; sent back, it names no file on the server.
  ASSERT_TRUE(sh("printf x > " + q(remote) + "/bad\"$(printf '\\377')\""));
  auto listed = call("files_list", {{"id", "key"}, {"path", remote}, {"sudo", false}});
  ASSERT_TRUE(listed) << listed.error();
  std::string shown;
  for (const auto& entry : *listed)
    if (entry["name"].get<std::string>().starts_with("bad")) shown = remote + "/" + entry["name"].get<std::string>();
  // If no listed name began with "bad", shown is still empty and this stops the test. The single
  // byte 377 on the server has become the three bytes of U+FFFD, so the shown path differs from
  // the real one.
  ASSERT_EQ(shown, remote + "/bad\xEF\xBF\xBD");
  auto unnamed = call("file_read", {{"id", "key"}, {"path", shown}, {"sudo", false}});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "\u201c" + shown +
                                 "\u201d holds a name that is not valid UTF-8 on the server (shown with "
                                 "\uFFFD), so Quarn cannot name it there. Rename it in a terminal first.");
  // The star stands outside the quotes so that the shell expands it and finds the name with its
  // raw byte, which the shown path could not do.
  ASSERT_TRUE(sh("rm -- " + q(remote) + "/bad*"));
  // The token is handed back as the JSON value it arrived as, without being interpreted here.
  const json token = (*read)["mtime"];
  auto saved =
      call("file_write",
           {{"id", "key"}, {"path", f}, {"text", "two\n"}, {"mtime", token}, {"sudo", false}});
  ASSERT_TRUE(saved) << saved.error();
  // Checks the new content and the old mode in one command: cat prints "two" with its newline,
  // then stat prints 640.
  EXPECT_EQ(sh("cat " + q(f) + " && stat -c %a " + q(f)), "two\n640");
  // No temporary file stays behind.
  EXPECT_EQ(sh("ls -A " + q(remote) + " | wc -l"), "3");

  // Someone touches the file: the save with the old token is refused and changes nothing.
  ASSERT_TRUE(sh("touch -d @1600000000 " + q(f)));
  // A successful save answers with a new token, and that one is used here. The touch changed the
  // time but not the content, so the refusal shows that the time alone is enough to count as a
  // change.
  auto stale =
      call("file_write",
           {{"id", "key"}, {"path", f}, {"text", "three\n"}, {"mtime", *saved}, {"sudo", false}});
  EXPECT_EQ(stale.error(), "The file changed on the server since you opened it.");
  EXPECT_EQ(sh("cat " + q(f)), "two");

  // A path deleted since reading is created again.
  auto fresh = call(
      "file_write",
      {{"id", "key"}, {"path", remote + "/new"}, {"text", "x"}, {"mtime", "0"}, {"sudo", false}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(sh("cat " + q(remote + "/new")), "x");
  // remote is a folder, and reading it as text is refused.
  EXPECT_EQ(call("file_read", {{"id", "key"}, {"path", remote}, {"sudo", false}}).error(),
            "Not a regular file.");
}

// Sends a large file and a small tree up, fetches them back into a new folder and compares hashes
// at each end, so an error in either direction shows in its own check.
TEST_F(FilesCommands, UploadAndDownloadWithProgress) {
  const std::string file = big_file("data.bin", 96);
  // Also creates tree, which big_file needs for "tree/small". The empty folder carries no bytes,
  // so it would go missing unnoticed if only the hashes were checked.
  std::filesystem::create_directories(local.path() + "/tree/empty");
  big_file("tree/small", 1);

  auto up = call("files_upload", {{"id", "key"},
                                  {"transferId", "t1"},
                                  {"localPaths", {file, local.path() + "/tree"}},
                                  {"remoteDir", remote},
                                  {"sudo", false},
                                  {"onEvent", channel_ref(1)}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_TRUE(up->is_null());
  auto events = channel(1);
  ASSERT_FALSE(events.empty());
  // The total is 96 MiB plus 1 MiB: 97 × 1048576 = 101711872 bytes. Folders add nothing to it.
  EXPECT_EQ(events.front(), json::parse(R"({"event":"started","data":{"total":101711872}})"));
  uint64_t last = 0;
  // After the opening event each message must be progress, and each must report strictly more than
  // the one before. A repeated or falling count fails, and so does a first report of 0.
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "progress");
    EXPECT_GT(events[i]["data"]["done"].get<uint64_t>(), last);
    last = events[i]["data"]["done"];
  }
  EXPECT_EQ(sh("ls -d " + q(remote + "/tree/empty")), remote + "/tree/empty");
  EXPECT_EQ(remote_sum(remote + "/data.bin"), test::sha256_of_file(file));
  EXPECT_EQ(remote_sum(remote + "/tree/small"), test::sha256_of_file(local.path() + "/tree/small"));

  const std::string into = local.path() + "/back";
  // The trailing slash on "tree/" must not change where it lands: the checks below expect it at
  // into + "/tree". The test does not create the target folder itself.
  auto down = call("files_download", {{"id", "key"},
                                      {"transferId", "t2"},
                                      {"remotePaths", {remote + "/tree/", remote + "/data.bin"}},
                                      {"localDir", into},
                                      {"sudo", false},
                                      {"onEvent", channel_ref(2)}});
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(channel(2).front()["data"]["total"], 101711872);
  EXPECT_EQ(test::sha256_of_file(into + "/data.bin"), test::sha256_of_file(file));
  EXPECT_EQ(test::sha256_of_file(into + "/tree/small"),
            test::sha256_of_file(local.path() + "/tree/small"));
  EXPECT_TRUE(std::filesystem::is_directory(into + "/tree/empty"));

  auto conflicts =
      call("files_local_conflicts", {{"localDir", into}, {"names", {"nope", "data.bin", "tree"}}});
  // The answer holds the names that exist, in the order they were asked for, and leaves out
  // "nope".
  EXPECT_EQ(*conflicts, json::parse(R"(["data.bin","tree"])"));
}

TEST_F(FilesCommands, CancelStopsATransfer) {
  // The size is chosen against speed: the upload must still be running when the cancel arrives
  // after the first progress event.
  const std::string file = big_file("huge.bin", 400);
  const auto id = start("files_upload", {{"id", "key"},
                                         {"transferId", "c1"},
                                         {"localPaths", {file}},
                                         {"remoteDir", remote},
                                         {"sudo", false},
                                         {"onEvent", channel_ref(3)}});
  // Waiting for "progress" and not just "started" means data is already moving, so the cancel
  // meets a transfer in mid-course.
  ASSERT_TRUE(wait_event(3, "progress"));
  // The cancel names the transferId, not the request id, and gets a reply of its own while the
  // upload's request is still open.
  auto cancel = call("transfer_cancel", {{"transferId", "c1"}});
  ASSERT_TRUE(cancel);
  // The cancelled upload still answers its own request, with an error; without that reply finish()
  // would run into its limit.
  auto result = finish(id);
  EXPECT_EQ(result.error(), "Cancelled");
  // The partial file stays; an unknown id is no error.
  EXPECT_TRUE(call("transfer_cancel", {{"transferId", "c1"}}));
  auto size = std::stoull(sh("wc -c < " + q(remote + "/huge.bin")).value_or("0"));
  // 400 MiB is 419430400 bytes. Anything below that shows that the transfer stopped before its
  // end.
  EXPECT_LT(size, 400ull << 20);
}

TEST_F(FilesCommands, SudoTransfersStageThroughTmp) {
  const std::string root_dir = "/tmp/quarn-files-cmd-root-" + std::to_string(::getpid());
  // Staging folders made after this mark are this test's or those of a transfer running beside
  // it on the same server; older ones are other runs' and not this test's to judge.
  const std::string started = root_dir + ".start";
  // The mark is touched first, so that staging folders made by the transfers below are newer than
  // it and find -newer sees them. The folder belongs to root with mode 700, so the login itself
  // cannot read it. The link to /etc serves twice: as an upload target that is refused, and as the
  // entry that the move leaves out.
  ASSERT_TRUE(sh("touch " + q(started) + " && mkdir -p " + q(root_dir) + " && chmod 700 " + q(root_dir) +
                     " && head -c 3000000 /dev/urandom > " + q(root_dir + "/secret") +
                     " && ln -s /etc " + q(root_dir + "/link"),
                 "sudo", true));
  const std::string file = big_file("up.bin", 48);
  // Taken now because the local file is renamed further down, after which its old path no longer
  // exists.
  const std::string up_sum = test::sha256_of_file(file);

  auto up = call("files_upload", {{"id", "sudo"},
                                  {"transferId", "s1"},
                                  {"localPaths", {file}},
                                  {"remoteDir", root_dir},
                                  {"sudo", true},
                                  {"onEvent", channel_ref(4)}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_GE(channel(4).size(), 2u);  // started, and progress past the first interval
  // Ownership by root shows that the file was installed with root's rights and not simply written
  // by the login.
  EXPECT_EQ(sh("stat -c %U " + q(root_dir + "/up.bin"), "sudo", true), "root");
  EXPECT_EQ(remote_sum(root_dir + "/up.bin", "sudo", true), up_sum);

  // Onto a link at the target the install refuses and leaves the link alone.
  std::filesystem::create_directories(local.path() + "/x");
  // An upload lands under the local file's own name, so calling the file "link" aims it at the
  // symbolic link of that name in root_dir.
  std::filesystem::rename(file, local.path() + "/x/link");
  auto onto_link = call("files_upload", {{"id", "sudo"},
                                         {"transferId", "s2"},
                                         {"localPaths", {local.path() + "/x/link"}},
                                         {"remoteDir", root_dir},
                                         {"sudo", true},
                                         {"onEvent", channel_ref(5)}});
  EXPECT_EQ(onto_link.error(), root_dir + "/link is a symbolic link; not writing through it");
  // The target is unchanged, so the link was neither followed nor replaced.
  EXPECT_EQ(sh("readlink " + q(root_dir + "/link"), "sudo", true), "/etc");

  auto down = call("files_download", {{"id", "sudo"},
                                      {"transferId", "s3"},
                                      {"remotePaths", {root_dir + "/"}},
                                      {"localDir", local.path()},
                                      {"sudo", true},
                                      {"onEvent", channel_ref(6)}});
  ASSERT_TRUE(down) << down.error();
  // root_dir has no trailing slash here; with one, filename() would be empty. The result is the
  // folder name under which both the download and the later move place their copies.
  const std::string name = std::filesystem::path(root_dir).filename();
  EXPECT_EQ(test::sha256_of_file(local.path() + "/" + name + "/secret"),
            remote_sum(root_dir + "/secret", "sudo", true));
  EXPECT_EQ(test::sha256_of_file(local.path() + "/" + name + "/up.bin"), up_sum);

  // Without sudo the same folder cannot be read.
  auto denied = call("files_download", {{"id", "sudo"},
                                        {"transferId", "s4"},
                                        {"remotePaths", {root_dir + "/secret"}},
                                        {"localDir", local.path()},
                                        {"sudo", false},
                                        {"onEvent", channel_ref(7)}});
  EXPECT_EQ(denied.error(), root_dir + "/secret: Permission denied");

  // A move out of the root-only folder goes through a staging copy; what it left out (the link
  // to a folder) is named by the folder's own path.
  auto move = call("files_copy_between", {{"fromId", "sudo"},
                                          {"remotePaths", {root_dir + "/"}},
                                          {"fromSudo", true},
                                          {"toId", "key"},
                                          {"toDir", remote},
                                          {"toSudo", false},
                                          {"removeOriginals", true},
                                          {"transferId", "s5"},
                                          {"onEvent", channel_ref(12)}});
  // The move is answered with an error although the data has arrived. An entry that could not
  // travel would be lost with the originals, so they are kept and the entry is named.
  EXPECT_EQ(move.error(), "Copied, but the originals were kept: " + root_dir + "/link");
  // cmp prints nothing when the files match, so the echo supplies something to compare. It runs as
  // root because the original lies in the root-only folder, and its success also shows that the
  // original is still there.
  EXPECT_EQ(sh("cmp " + q(root_dir + "/secret") + " " + q(remote + "/" + name + "/secret") +
                   " && echo same",
               "sudo", true),
            "same");
  // Every staging folder is gone. Another test's transfer may hold one of its own for a while:
  // wait for it to end (up to 30 s) rather than count it.
  EXPECT_EQ(sh("end=$(($(date +%s) + 30)); while n=$(find /tmp -maxdepth 1 -newer " + q(started) +
                   " \\( -name '.quarn-up-*' -o -name '.quarn-dl-*' \\) | wc -l); [ \"$n\" != 0 ] && "
                   "[ \"$(date +%s)\" -lt \"$end\" ]; do sleep 0.1; done; echo \"$n\"",
               "sudo", true),
            "0");
}

// What a transfer leaves out of a folder (a FIFO, a socket, a link) comes back in its answer,
// named by the user's own paths; a FIFO named alone through sudo is named so too.
TEST_F(FilesCommands, SkippedEntriesAreToldInTheAnswer) {
  ASSERT_TRUE(sh("cd " + q(remote) + " && mkdir -p tree && printf a > tree/a && mkfifo tree/pipe && "
                 "chmod -R a+rwX tree"));
  // Builds the expected answer from the paths alone; in these small cases the count equals the
  // length of the list.
  const auto skipped = [](std::vector<std::string> paths) {
    return json{{"skipped", paths}, {"skippedCount", paths.size()}};
  };
  auto down = call("files_download", {{"id", "key"},
                                      {"transferId", "k1"},
                                      {"remotePaths", {remote + "/tree"}},
                                      {"localDir", local.path() + "/down"},
                                      {"sudo", false},
                                      {"onEvent", channel_ref(20)}});
  ASSERT_TRUE(down) << down.error();
  // The entry is named by its path on the server, not by the place it would have had in the local
  // folder.
  EXPECT_EQ(*down, skipped({remote + "/tree/pipe"}));
  // Without anything left out the answer stays null.
  auto plain = call("files_download", {{"id", "key"},
                                       {"transferId", "k2"},
                                       {"remotePaths", {remote + "/tree/a"}},
                                       {"localDir", local.path()},
                                       {"sudo", false},
                                       {"onEvent", channel_ref(21)}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->is_null());

  std::filesystem::create_directories(local.path() + "/up");
  // The two local entries that must be left out are a FIFO and a link to a folder; nothing else is
  // in "up".
  ASSERT_EQ(::mkfifo((local.path() + "/up/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/etc", local.path() + "/up/to-etc");
  auto up = call("files_upload", {{"id", "key"},
                                  {"transferId", "k3"},
                                  {"localPaths", {local.path() + "/up"}},
                                  {"remoteDir", remote},
                                  {"sudo", false},
                                  {"onEvent", channel_ref(22)}});
  ASSERT_TRUE(up) << up.error();
  // Checked before the key is read, so that an answer without it stops here and prints what came
  // instead.
  ASSERT_TRUE(up->contains("skipped")) << up->dump();
  auto up_skipped = (*up)["skipped"].get<std::vector<std::string>>();
  // The order in which a folder's entries are read is not fixed, so the paths are sorted before
  // the comparison.
  std::ranges::sort(up_skipped);
  EXPECT_EQ(up_skipped, (std::vector<std::string>{local.path() + "/up/fifo", local.path() + "/up/to-etc"}));

  // The target remote + "/up" exists because the upload just before created it, so these two steps
  // cannot change places.
  auto copy = call("files_copy_between", {{"fromId", "key"},
                                          {"remotePaths", {remote + "/tree"}},
                                          {"fromSudo", false},
                                          {"toId", "key-again"},
                                          {"toDir", remote + "/up"},
                                          {"toSudo", false},
                                          {"removeOriginals", false},
                                          {"transferId", "k4"},
                                          {"onEvent", channel_ref(23)}});
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, skipped({remote + "/tree/pipe"}));

  // A FIFO in a folder only root reads, downloaded alone through sudo's staging copy.
  const std::string root_dir = "/tmp/quarn-files-cmd-root-" + std::to_string(::getpid());
  ASSERT_TRUE(sh("mkdir -p " + q(root_dir) + " && chmod 700 " + q(root_dir) + " && mkfifo " +
                     q(root_dir + "/fifo"),
                 "sudo", true));
  auto fifo = call("files_download", {{"id", "sudo"},
                                      {"transferId", "k5"},
                                      {"remotePaths", {root_dir + "/fifo"}},
                                      {"localDir", local.path()},
                                      {"sudo", true},
                                      {"onEvent", channel_ref(24)}});
  // Inside a folder a FIFO is skipped and the transfer succeeds; named on its own there is nothing
  // left to transfer, so the answer is an error. It shows the path the user gave, not that of the
  // staging copy.
  EXPECT_EQ(fifo.error(), root_dir + "/fifo is a FIFO, socket or device, not a file or folder, so it is not copied.");
}

TEST_F(FilesCommands, CopyAndMoveBetweenServers) {
  // Copies are staged in the temporary folder, which other runs on this machine share: this
  // test's go to one of its own, so that the last check sees only what it left.
  test::TempDir staging;
  // Must be set before the first copy, since the temporary folder is looked up through this
  // variable.
  ASSERT_EQ(::setenv("TMPDIR", staging.path().c_str(), 1), 0);
  // The "sudo" login writes into dest without root's rights here, so others need write access. The
  // capital X adds the execute bit to folders, which makes them enterable, without making the
  // plain files executable.
  ASSERT_TRUE(
      sh("cd " + q(remote) +
         " && mkdir -p src/folder dest && head -c 2000000 /dev/urandom > src/one && "
         "printf hi > src/folder/a && ln -s /etc src/folder/to-etc && chmod -R a+rwX src dest"));
  auto copy = call("files_copy_between", {{"fromId", "key"},
                                          {"remotePaths", {remote + "/src/one"}},
                                          {"fromSudo", false},
                                          {"toId", "sudo"},
                                          {"toDir", remote + "/dest"},
                                          {"toSudo", false},
                                          {"removeOriginals", false},
                                          {"transferId", "m1"},
                                          {"onEvent", channel_ref(8)}});
  ASSERT_TRUE(copy) << copy.error();
  // The file has 2000000 bytes, and the total is twice that because the data is counted on the way
  // down from one server and again on the way up to the other.
  EXPECT_EQ(channel(8).front()["data"]["total"], 4000000);
  EXPECT_EQ(sh("cmp " + q(remote + "/src/one") + " " + q(remote + "/dest/one") + " && echo same"),
            "same");

  // The folder holds a link to a folder, which does not travel: the move keeps the originals.
  auto move = call("files_copy_between", {{"fromId", "key"},
                                          {"remotePaths", {remote + "/src/folder"}},
                                          {"fromSudo", false},
                                          {"toId", "sudo"},
                                          {"toDir", remote + "/dest"},
                                          {"toSudo", false},
                                          {"removeOriginals", true},
                                          {"transferId", "m2"},
                                          {"onEvent", channel_ref(9)}});
  EXPECT_EQ(move.error(), "Copied, but the originals were kept: " + remote + "/src/folder/to-etc");
  // The two entries are "a" and "to-etc": the source folder is complete even though "a" has been
  // copied.
  EXPECT_EQ(sh("ls " + q(remote + "/src/folder") + " | wc -l"), "2");
  EXPECT_EQ(sh("cat " + q(remote + "/dest/folder/a")), "hi");

  // Both paths end in "one", so they would land on the same remote + "/one". The second exists
  // because the first copy put it there. With removeOriginals set, one file could overwrite the
  // other and both originals be deleted.
  auto same_names =
      call("files_copy_between", {{"fromId", "key"},
                                  {"remotePaths", {remote + "/src/one", remote + "/dest/one"}},
                                  {"fromSudo", false},
                                  {"toId", "sudo"},
                                  {"toDir", remote},
                                  {"toSudo", false},
                                  {"removeOriginals", true},
                                  {"transferId", "m3"},
                                  {"onEvent", channel_ref(10)}});
  EXPECT_EQ(same_names.error(),
            "Two of the selected items have the same name, so they cannot be moved together.");

  // A clean move deletes the original only after the copy arrived.
  auto clean = call("files_copy_between", {{"fromId", "key"},
                                           {"remotePaths", {remote + "/src/one"}},
                                           {"fromSudo", false},
                                           {"toId", "sudo"},
                                           {"toDir", remote + "/dest/folder"},
                                           {"toSudo", false},
                                           {"removeOriginals", true},
                                           {"transferId", "m4"},
                                           {"onEvent", channel_ref(11)}});
  ASSERT_TRUE(clean) << clean.error();
  // The target folder comes from the earlier move, which copied it even though it ended in an
  // error. The command prints "gone" when the original no longer exists, then the size of the
  // copy.
  EXPECT_EQ(sh("test -e " + q(remote + "/src/one") + " || echo gone; wc -c < " +
               q(remote + "/dest/folder/one")),
            "gone\n2000000");
  // Guards the check that follows: if the temporary folder were another one, copies would be
  // staged elsewhere and the loop would find nothing to complain about.
  ASSERT_EQ(std::filesystem::temp_directory_path(), std::filesystem::path(staging.path()));
  for (const auto& entry : std::filesystem::directory_iterator(staging.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quarn-copy-")) << entry.path();
  ::unsetenv("TMPDIR");
}

// A move that ends where it started would delete what it had just written, so it has to be refused
// before anything is touched.
TEST_F(FilesCommands, MoveOntoItselfIsRefused) {
  ASSERT_TRUE(sh("cd " + q(remote) + " && mkdir -p d/sub && printf hi > d/a"));
  struct Case {
    std::string to_id, source, to_dir;
  };
  // The paths are spelled with doubled and trailing slashes on purpose. For the second case the
  // source's folder is "/d" and the target "/d//", which are equal only once the slashes are
  // normalised; a plain string comparison would let it through.
  const Case cases[] = {
      {"key", remote + "/d/a", remote + "/d"},            // its own folder
      {"key-again", remote + "/d/a", remote + "/d//"},    // the same login under another entry
      {"key", remote + "/d", remote + "/d/"},             // into itself
      {"key-again", remote + "/d/", remote + "/d/sub"},  // under itself
  };
  // The four cases use channels 20 to 23 and transfer ids n20 to n23, so the events of one case
  // cannot be taken for another's.
  uint64_t ch = 20;
  for (const auto& c : cases) {
    auto move = call("files_copy_between", {{"fromId", "key"},
                                            {"remotePaths", {c.source}},
                                            {"fromSudo", false},
                                            {"toId", c.to_id},
                                            {"toDir", c.to_dir},
                                            {"toSudo", false},
                                            {"removeOriginals", true},
                                            {"transferId", "n" + std::to_string(ch)},
                                            {"onEvent", channel_ref(ch)}});
    EXPECT_EQ(move.error(), "An item cannot be moved into its own folder or into itself.")
        << c.source << " -> " << c.to_dir;
    // An empty channel shows that the refusal came before even a "started" event. The counter
    // moves on here, so this has to stay the last use of ch in the loop.
    EXPECT_TRUE(channel(ch++).empty());
  }
  // The file has no newline at its end, so the bare echo separates "hi" from the count. The 0
  // shows that nothing was copied into the subfolder.
  EXPECT_EQ(sh("cat " + q(remote + "/d/a") + " && echo && ls -A " + q(remote + "/d/sub") + " | wc -l"),
            "hi\n0");
}

}  // namespace
}  // namespace quarn
