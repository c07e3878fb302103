// The file scripts and the SFTP client against the loopback sshd: both listing forms on one tree,
// the refusals that come from the server, and the shared, self-mending SFTP channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/modules/files/file_ops.hpp"
#include "core/modules/files/listing.hpp"
#include "core/modules/files/run_script.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/sftp_session.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::files {
namespace {

using namespace std::chrono_literals;
using ssh::test::key_server;

class FilesLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = run("mktemp -d /tmp/quarn-files-itest-XXXXXX");
    ASSERT_TRUE(made) << made.error();
    dir = std::string(ssh::trim_unicode(*made));
  }
  void TearDown() override {
    if (!dir.empty()) (void)run("rm -rf -- " + ssh::shell_single_quote(dir));
    runtime::block_on(ssh::session_manager_close_all(pool));
  }
  std::expected<std::string, std::string> run(std::string script, bool sudo = false) {
    return runtime::block_on(run_files_script(pool, server, std::move(script), sudo, 60s));
  }
  std::shared_ptr<ssh::Session> session() {
    auto s = runtime::block_on(ssh::session_manager_get_or_connect(pool, server));
    if (!s) throw std::runtime_error(s.error().message);
    return *s;
  }

  ssh::SessionManager pool{std::make_shared<secrets::MemoryStore>(), 10};
  store::Server server = key_server("QUARN_TEST_KEY_USER");
  std::string dir;
};

TEST_F(FilesLoopback, ListingFormsAgreeOnOneTree) {
  const std::string q = ssh::shell_single_quote(dir);
  ASSERT_TRUE(
      run("cd " + q +
          " && mkdir sub && printf hello > \"it's a \\\"file\\\"\" && printf x > ./-dash && "
          "ln -s missing dangling && ln -s sub to-sub && touch -d @1700000000 \"it's a \\\"file\\\"\" ./-dash sub && "
          "touch -h -d @1700000000 dangling to-sub && mkdir .bb && for a in find stat "
          "readlink; do ln -s /usr/bin/busybox .bb/$a; done"));
  // The tree is listed from a link to it, which also proves the trailing slash handed to find.
  const std::string link = dir + "-link";
  ASSERT_TRUE(run("ln -s " + q + " " + ssh::shell_single_quote(link)));
  auto gnu = run(listing_script(link));
  auto busybox = run("PATH=" + q + "/.bb:$PATH; " + listing_script(link));
  (void)run("rm -f -- " + ssh::shell_single_quote(link));
  ASSERT_TRUE(gnu) << gnu.error();
  ASSERT_TRUE(busybox) << busybox.error();
  ASSERT_EQ(gnu->substr(0, 2), std::string("G\0", 2));
  ASSERT_EQ(busybox->substr(0, 2), std::string("B\0", 2));
  auto a = parse_listing(*gnu);
  auto b = parse_listing(*busybox);
  ASSERT_TRUE(a && b);
  auto lines = [](const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.name != ".bb") out.push_back(to_json(e).dump());
    std::ranges::sort(out);
    return out;
  };
  EXPECT_EQ(lines(*a).size(), 5u);
  EXPECT_EQ(lines(*a), lines(*b));

  auto missing = run(listing_script(dir + "/nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Cannot open " + dir + "/nope: it does not exist or permission is denied");
  auto file = run(listing_script(dir + "/-dash"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Not a folder: " + dir + "/-dash");
}

TEST_F(FilesLoopback, ServerRefusalsChangeNothing) {
  auto op = [&](FileOp o) {
    auto planned = plan_file_op(o);
    if (!planned) return std::expected<std::string, std::string>(std::unexpected(planned.error()));
    return run(planned->script);
  };
  ASSERT_TRUE(op(NewFolder{dir, "a b"}));
  ASSERT_TRUE(op(NewFile{dir, "it's"}));
  ASSERT_TRUE(op(NewFolder{dir, "dest"}));
  ASSERT_TRUE(op(NewFile{dir + "/dest", "it's"}));
  ASSERT_TRUE(run("ln -s nowhere " + ssh::shell_single_quote(dir + "/dangling")));

  struct Case {
    FileOp op;
    std::string message;
  };
  const std::vector<Case> refused = {
      {NewFile{dir, "a b"}, "An item named a b already exists here."},
      {NewFolder{dir, "dangling"}, "An item named dangling already exists here."},
      {Rename{dir, "a b", "a b"}, "An item named a b already exists here."},
      {Move{dir, {"a b", "it's"}, dir + "/dest"}, "it's already exists in " + dir + "/dest"},
      {Move{dir, {"a b"}, dir + "/none"}, "Destination folder does not exist: " + dir + "/none"},
      {Chmod{{dir + "/a b", dir + "/dangling"}, "700", false},
       dir + "/dangling is a symbolic link; skipped"},
  };
  for (const auto& c : refused) {
    auto r = op(c.op);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // The clash moved nothing, and chmod still changed the folder beside the link.
  auto state = run("cd " + ssh::shell_single_quote(dir) + " && ls -A . && stat -c %a 'a b'");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, "a b\ndangling\ndest\nit's\n700\n");
}

// The sftp subsystem's processes of this connection.
int sftp_processes(ssh::Session& s) {
  auto out = runtime::block_on(ssh::ssh_exec_collect(
      s, "pgrep -P $PPID -f 'internal-sft[p]|sftp-serve[r]' | wc -l", std::nullopt, 20s, false));
  return std::stoi(out.stdout_text);
}

TEST_F(FilesLoopback, SftpChannelIsSharedAndReopened) {
  auto s = session();
  auto first = runtime::block_on(ssh::sftp_open_session(*s));
  ASSERT_TRUE(first) << first.error();
  auto again = runtime::block_on(ssh::sftp_open_session(*s));
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_GT((*first)->limits().write_length, 0u);  // the server answered limits@openssh.com

  // The subsystem process dies while the connection stays: the next caller gets a new client.
  (void)runtime::block_on(ssh::ssh_exec_collect(
      *s, "pkill -P $PPID -f 'internal-sft[p]|sftp-serve[r]'", std::nullopt, 20s, false));
  std::this_thread::sleep_for(300ms);
  auto reopened = runtime::block_on(ssh::sftp_open_session(*s));
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_NE(reopened->get(), first->get());
  auto where = runtime::block_on((*reopened)->realpath("."));
  EXPECT_TRUE(where) << where.error();
  EXPECT_EQ(session().get(), s.get());  // no reconnect

  // Requests on the dead client fail with the client's text instead of waiting.
  auto stale = runtime::block_on((*first)->stat("/"));
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().starts_with("I/O: ")) << stale.error();
}

TEST_F(FilesLoopback, TwoUploadsShareOneChannel) {
  test::TempDir local;
  const std::string big = local.path() + "/big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'q');
    for (int i = 0; i < 64; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  auto s = session();
  (void)runtime::block_on(ssh::sftp_open_session(*s));
  const int before = sftp_processes(*s);

  auto h1 = std::make_shared<TransferHandle>();
  auto h2 = std::make_shared<TransferHandle>();
  auto up1 = runtime::spawn_future(sftp_upload_file(*s, big, dir, h1));
  auto sub = dir + "/second";
  ASSERT_TRUE(run("mkdir " + ssh::shell_single_quote(sub)));
  auto up2 = runtime::spawn_future(sftp_upload_file(*s, big, sub, h2));
  // Counted while both are under way.
  while ((h1->done == 0 || h2->done == 0) && up1.wait_for(0s) != std::future_status::ready)
    std::this_thread::sleep_for(1ms);
  const int during = sftp_processes(*s);
  auto r1 = up1.get();
  auto r2 = up2.get();
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(*r1, dir + "/big.bin");
  EXPECT_EQ(during, before);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(h1->done.load(), 64u << 20);
  EXPECT_EQ(h2->done.load(), 64u << 20);
  auto sums = run("cd " + ssh::shell_single_quote(dir) + " && cat big.bin second/big.bin | wc -c");
  ASSERT_TRUE(sums);
  EXPECT_EQ(std::string(ssh::trim_unicode(*sums)), std::to_string(2 * 64 * (1 << 20)));
}

}  // namespace
}  // namespace quarn::files
