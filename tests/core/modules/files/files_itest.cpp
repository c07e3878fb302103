// The file scripts and the SFTP client against the loopback sshd: both listing forms on one tree,
// the refusals that come from the server, and the shared, self-mending SFTP channel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/modules/files/copy_between.hpp"
#include "core/modules/files/file_ops.hpp"
#include "core/modules/files/listing.hpp"
#include "core/modules/files/run_script.hpp"
#include "core/modules/files/text_file.hpp"
#include "core/modules/files/transfer_engine.hpp"
#include "core/modules/files/transfer_items.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/sftp_client.hpp"
#include "core/ssh/sftp_session.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/file_hash.hpp"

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
      // rm -rf of a missing path succeeds: such a delete is never reported as done.
      {Delete{{dir + "/gone"}}, dir + "/gone was not found, so nothing was deleted there."},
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

TEST_F(FilesLoopback, LocalFifosAreRefused) {
  // Opened the ordinary way, a FIFO with nobody at its other end would hold the transfer for ever.
  test::TempDir local;
  const std::string fifo = local.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto s = session();
  auto handle = std::make_shared<TransferHandle>();
  auto up = runtime::block_on(sftp_upload_file(*s, fifo, dir, handle));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), fifo + " is not a regular file");
  EXPECT_EQ(run("ls -A " + ssh::shell_single_quote(dir)), "");  // refused before the remote file

  ASSERT_TRUE(run("printf data > " + ssh::shell_single_quote(dir + "/pipe")));
  auto down = runtime::block_on(sftp_download_file(*s, dir + "/pipe", local.path(), handle));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), fifo + " is not a regular file");
  EXPECT_EQ(handle->done.load(), 0u);
}

// The paths below `root`, folders with a "/" after them, sorted.
std::vector<std::string> local_tree(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    found.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::ranges::sort(found);
  return found;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

TEST_F(FilesLoopback, SpecialFilesAreSkippedOrRefused) {
  // The server's open of a FIFO that nobody writes waits for ever, and holds up every later
  // request of its sftp-server; a device would stream without end.
  const std::string q = ssh::shell_single_quote(dir);
  ASSERT_TRUE(run("cd " + q + " && chmod 755 . && mkdir -p tree/sub && printf one > tree/a.txt && "
                  "printf two > tree/sub/b.txt && mkfifo tree/pipe tree/sub/pipe2 && ln -s pipe tree/to-pipe"));
  const auto skipped_in = [](const std::string& top) {
    return std::vector<std::string>{top + "/pipe", top + "/sub/pipe2", top + "/to-pipe"};
  };
  const auto arrived_as = [](const std::string& name) {
    return std::vector<std::string>{name + "/", name + "/a.txt", name + "/sub/", name + "/sub/b.txt"};
  };
  const std::string tree = dir + "/tree";
  auto s = session();
  {
    SCOPED_TRACE("a folder download");
    test::TempDir local;
    auto handle = std::make_shared<TransferHandle>();
    auto down = runtime::spawn_future(sftp_download_file(*s, tree, local.path(), handle));
    ASSERT_EQ(down.wait_for(60s), std::future_status::ready) << "the download waits on the FIFO";
    auto got = down.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(local_tree(local.path()), arrived_as("tree"));
    EXPECT_EQ(sorted(handle->skipped()), skipped_in(tree));
    // The next transfer of the server goes straight through.
    test::TempDir again;
    auto next = runtime::spawn_future(sftp_download_file(*s, tree + "/sub/b.txt", again.path(), handle));
    ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(next.get());
    // Named on its own, or through a link, a FIFO is refused before it is opened.
    for (const std::string& path : {tree + "/pipe", tree + "/to-pipe"}) {
      auto one = runtime::block_on(sftp_download_file(*s, path, again.path(), handle));
      ASSERT_FALSE(one) << path;
      EXPECT_EQ(one.error(), path + " is a FIFO, socket or device, not a file or folder, so it is not copied.");
    }
    EXPECT_EQ(local_tree(again.path()), std::vector<std::string>{"b.txt"});
  }
  {
    SCOPED_TRACE("a download through sudo");
    // A folder the login cannot read is staged by root; what is skipped is named by its own path.
    ssh::SessionManager sudo_pool{std::make_shared<secrets::MemoryStore>(), 10};
    const store::Server admin = key_server("QUARN_TEST_NOPASSWD_USER");
    const std::string locked = dir + "/locked";
    auto as_root = [&](const std::string& script) {
      return runtime::block_on(run_files_script(sudo_pool, admin, script, true, 60s));
    };
    ASSERT_TRUE(as_root("install -d -m 700 " + ssh::shell_single_quote(locked) + " && cp -R " +
                        ssh::shell_single_quote(tree) + "/. " + ssh::shell_single_quote(locked)));
    auto admin_session = runtime::block_on(ssh::session_manager_get_or_connect(sudo_pool, admin));
    ASSERT_TRUE(admin_session);
    test::TempDir local;
    auto handle = std::make_shared<TransferHandle>();
    auto down = runtime::spawn_future(
        download_items(**admin_session, handle, admin.username, {locked}, local.path(), true));
    const bool ended = down.wait_for(60s) == std::future_status::ready;
    std::expected<void, std::string> got =
        ended ? down.get() : std::expected<void, std::string>(std::unexpected("no answer"));
    EXPECT_TRUE(got) << got.error();
    EXPECT_EQ(local_tree(local.path()), arrived_as("locked"));
    EXPECT_EQ(sorted(handle->skipped()), skipped_in(locked));
    EXPECT_TRUE(as_root("rm -rf -- " + ssh::shell_single_quote(locked)));
    runtime::block_on(ssh::session_manager_close_all(sudo_pool));
  }
  {
    SCOPED_TRACE("a move between servers");
    ASSERT_TRUE(run("mkdir " + ssh::shell_single_quote(dir + "/dest")));
    test::TempDir local;
    auto staging = make_copy_staging(local.path());
    ASSERT_TRUE(staging) << staging.error();
    CopyBetween request{{tree}, false, server.username, dir + "/dest", false, true};
    auto handle = std::make_shared<TransferHandle>();
    auto moving = runtime::spawn_future(copy_between_servers(*s, *s, request, handle, *staging));
    ASSERT_EQ(moving.wait_for(60s), std::future_status::ready);
    auto moved = moving.get();
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("Copied, but the originals were kept: ")) << moved.error();
    EXPECT_EQ(sorted(handle->skipped()), skipped_in(tree));
    auto left = run("cd " + q + " && ls tree && ls dest/tree");
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, "a.txt\npipe\nsub\nto-pipe\na.txt\nsub\n");
  }
}

// The sftp-server of this test's own channel is stopped mid-way (by its process id), so that the
// upload's writes wait behind a window the server never opens again: the cancel still ends it.
TEST_F(FilesLoopback, ACancelEndsAnUploadWhoseServerStoppedReading) {
  test::TempDir local;
  const std::string big = local.path() + "/big.bin";
  std::ofstream(big, std::ios::binary).put('x');
  std::filesystem::resize_file(big, 2ull << 30);  // sparse: read at once, sent for seconds
  auto s = session();
  const std::string pid_file = ssh::shell_single_quote(dir + "/sftp.pid");
  auto channel = runtime::block_on(ssh::open_channel_with_retry(*s));
  ASSERT_TRUE(channel) << channel.error().text;
  auto asked = runtime::block_on(
      channel->request_exec("echo $$ > " + pid_file + "; exec /usr/lib/openssh/sftp-server"));
  ASSERT_TRUE(asked) << asked.error().text;
  auto client = runtime::block_on(ssh::FileClient::start(std::move(*channel)));
  ASSERT_TRUE(client) << client.error();
  s->file_client = *client;

  auto handle = std::make_shared<TransferHandle>();
  auto up = runtime::spawn_future(sftp_upload_file(*s, big, dir, handle));
  while (handle->done == 0 && up.wait_for(0s) != std::future_status::ready)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(run("kill -STOP \"$(cat " + pid_file + ")\""));
  ASSERT_NE(up.wait_for(0s), std::future_status::ready) << "the upload ended before the stop";
  // The copy is past its check between chunks once its count stands still: it waits on the server.
  for (uint64_t seen = 0, still = 0; still < 5; std::this_thread::sleep_for(100ms)) {
    still = handle->done == seen ? still + 1 : 0;
    seen = handle->done;
  }
  handle->cancel();
  const bool ended = up.wait_for(20s) == std::future_status::ready;
  (void)run("p=\"$(cat " + pid_file + ")\"; kill -CONT \"$p\"; kill \"$p\"");
  ASSERT_TRUE(ended) << "the cancel waited for the server";
  auto got = up.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Cancelled");
}

TEST_F(FilesLoopback, KilledSaveLeavesNoTemporaryFile) {
  // The save script waits on a pipe with part of the text written when the signal comes; the
  // shell's trap runs once its cat ends with the pipe.
  const std::string save = file_write_script(dir + "/target", "0", 10);
  for (const std::string signal : {"HUP", "TERM"}) {
    auto left = run("cd " + ssh::shell_single_quote(dir) + " && rm -f in && mkfifo in && { sh -c " +
                    ssh::shell_single_quote(save) +
                    " < in & pid=$!; exec 3>in; printf abc >&3; "
                    "until ls .target.quarn-* >/dev/null 2>&1; do sleep 0.05; done; kill -" +
                    signal + " $pid; sleep 0.2; exec 3>&-; wait $pid; ls -A; }");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, "in\n") << signal;
  }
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
    for (int i = 0; i < 64; ++i) {
      block[static_cast<size_t>(i) * 4099] = static_cast<char>(i);  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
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
  auto sums = run("cd " + ssh::shell_single_quote(dir) + " && sha256sum big.bin second/big.bin");
  ASSERT_TRUE(sums);
  const std::string want = test::sha256_of_file(big);
  EXPECT_EQ(*sums, want + "  big.bin\n" + want + "  second/big.bin\n");
}

// A client on the scripted SFTP server of tests/support, run by the login on an exec channel in
// place of the sftp subsystem, so that the client meets servers unlike OpenSSH's.
class FakeSftp : public FilesLoopback {
 protected:
  std::expected<std::shared_ptr<ssh::FileClient>, std::string> start(ssh::Session& s,
                                                                     const std::string& options) {
    std::ifstream in(std::string(QUARN_FIXTURES_DIR) + "/../support/fake_sftp_server.py");
    std::stringstream source;
    source << in.rdbuf();
    auto channel = runtime::block_on(ssh::open_channel_with_retry(s));
    if (!channel) return std::unexpected(channel.error().text);
    auto asked = runtime::block_on(
        channel->request_exec("python3 -c " + ssh::shell_single_quote(source.str()) + " --log " +
                              ssh::shell_single_quote(log()) + " " + options));
    if (!asked) return std::unexpected(asked.error().text);
    return runtime::block_on(ssh::FileClient::start(std::move(*channel)));
  }
  std::string log() const { return dir + "/requests.log"; }
  std::vector<std::string> requests() {
    auto text = run("cat " + ssh::shell_single_quote(log()) + " 2>/dev/null; :");
    std::vector<std::string> lines;
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    (void)run("rm -f " + ssh::shell_single_quote(log()));
    return lines;
  }
  // The largest READ or WRITE length that the server was asked for.
  size_t largest(const std::vector<std::string>& lines, const std::string& kind) {
    size_t most = 0;
    for (const auto& line : lines)
      if (line.starts_with(kind + " "))
        most = std::max<size_t>(most, std::stoul(line.substr(kind.size() + 1)));
    return most;
  }
};

TEST_F(FakeSftp, LimitsOfOtherServers) {
  struct Case {
    std::string options;
    ssh::SftpLimits limits;
    bool asked;
  };
  const Case cases[] = {
      {"--limits-ext 1 --limits 40000,1000,2000,3", {40000, 1000, 2000, 3}, true},
      // Zeros leave every item unlimited.
      {"--limits-ext 1 --limits 0,0,0,0", {0, 0, 0, 0}, true},
      // Another version of the extension, or none, is not asked.
      {"--limits-ext 2 --limits 40000,1000,2000,3", {0, 0, 0, 0}, false},
      {"", {0, 0, 0, 0}, false},
  };
  auto s = session();
  for (const auto& c : cases) {
    auto client = start(*s, c.options);
    ASSERT_TRUE(client) << c.options << ": " << client.error();
    const auto& got = (*client)->limits();
    EXPECT_EQ(got.packet_length, c.limits.packet_length) << c.options;
    EXPECT_EQ(got.read_length, c.limits.read_length) << c.options;
    EXPECT_EQ(got.write_length, c.limits.write_length) << c.options;
    EXPECT_EQ(got.open_handles, c.limits.open_handles) << c.options;
    EXPECT_EQ((*client)->read_piece(), c.limits.read_length ? c.limits.read_length : 262144u - 13)
        << c.options;
    const auto lines = requests();
    EXPECT_EQ(std::ranges::count(lines, "extended limits@openssh.com"), c.asked ? 1 : 0)
        << c.options;
  }
}

TEST_F(FakeSftp, HandleSlotsComeBack) {
  ASSERT_TRUE(run("cd " + ssh::shell_single_quote(dir) + " && : > a && : > b && : > c && : > d"));
  auto s = session();
  auto client = start(*s, "--limits-ext 1 --limits 0,0,0,3");
  ASSERT_TRUE(client) << client.error();
  auto& c = **client;
  // Failed openings hold no slot.
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(runtime::block_on(c.open(dir + "/none", ssh::kSftpOpenRead)));
  std::vector<std::string> open;
  for (const char* name : {"/a", "/b", "/c"}) {
    auto h = runtime::block_on(c.open(dir + name, ssh::kSftpOpenRead));
    ASSERT_TRUE(h) << h.error();
    open.push_back(*h);
  }
  EXPECT_EQ(runtime::block_on(c.open(dir + "/d", ssh::kSftpOpenRead)).error(),
            "Limit exceeded: handle limit reached");
  EXPECT_EQ(runtime::block_on(c.opendir(dir)).error(), "Limit exceeded: Handle limit reached");
  // A close and a release each give one slot back, once.
  ASSERT_TRUE(runtime::block_on(c.close(open[0])));
  c.release(open[1]);
  auto d = runtime::block_on(c.open(dir + "/d", ssh::kSftpOpenRead));
  ASSERT_TRUE(d) << d.error();
  auto listing = runtime::block_on(c.opendir(dir));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(runtime::block_on(c.open(dir + "/a", ssh::kSftpOpenRead)).error(),
            "Limit exceeded: handle limit reached");
}

// Servers that answer a READ with less than was asked: the rest is asked again, so that the file
// arrives whole, and the server's read and write limits bound every request.
TEST_F(FakeSftp, ShortReadsArriveWhole) {
  struct Case {
    std::string options;
    size_t read_limit, write_limit;
  };
  const Case cases[] = {
      {"--limits-ext 1 --limits 0,1000,2000,0 --read-cap 1000 --write-cap 2000", 1000, 2000},
      {"--limits-ext 1 --limits 0,0,0,0 --read-cap 5000", 0, 0},
      {"--read-cap 777", 0, 0},
  };
  const std::string q = ssh::shell_single_quote(dir);
  auto remote_sum = [&](const std::string& path) -> std::optional<std::string> {
    auto out = run("sha256sum < " + ssh::shell_single_quote(path) + " | cut -d' ' -f1");
    if (!out) return std::nullopt;
    return std::string(ssh::trim_unicode(*out));
  };
  ASSERT_TRUE(run("cd " + q + " && head -c 300001 /dev/urandom > src.bin"));
  const auto want = remote_sum(dir + "/src.bin");
  ASSERT_TRUE(want);
  auto s = session();
  int round = 0;
  for (const auto& c : cases) {
    auto client = start(*s, c.options);
    ASSERT_TRUE(client) << client.error();
    s->file_client = *client;  // the transfers below find it in the session's slot
    (void)requests();
    test::TempDir local;
    auto handle = std::make_shared<TransferHandle>();
    auto down = runtime::block_on(sftp_download_file(*s, dir + "/src.bin", local.path(), handle));
    ASSERT_TRUE(down) << c.options << ": " << down.error();
    EXPECT_EQ(test::sha256_of_file(local.path() + "/src.bin"), *want) << c.options;
    const std::string into = dir + "/up" + std::to_string(++round);
    ASSERT_TRUE(run("mkdir " + ssh::shell_single_quote(into)));
    auto up = runtime::block_on(sftp_upload_file(*s, local.path() + "/src.bin", into, handle));
    ASSERT_TRUE(up) << c.options << ": " << up.error();
    const auto back = remote_sum(*up);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *want) << c.options;
    EXPECT_EQ(handle->done.load(), 2 * 300001u) << c.options;
    const auto lines = requests();
    ASSERT_GT(largest(lines, "read"), 0u) << c.options;  // the server's log was kept
    if (c.read_limit) { EXPECT_LE(largest(lines, "read"), c.read_limit) << c.options; }
    if (c.write_limit) { EXPECT_LE(largest(lines, "write"), c.write_limit) << c.options; }
  }
}

// A server whose packet limit leaves no room for a READ's data: the download says so and the
// local file that is there stays as it was.
TEST_F(FakeSftp, APacketLimitWithNoRoomForDataIsRefused) {
  ASSERT_TRUE(run("cd " + ssh::shell_single_quote(dir) + " && printf abc > src.bin"));
  auto s = session();
  auto client = start(*s, "--limits-ext 1 --limits 13,0,0,0");
  ASSERT_TRUE(client) << client.error();
  s->file_client = *client;
  test::TempDir local;
  { std::ofstream(local.path() + "/src.bin") << "kept"; }
  auto handle = std::make_shared<TransferHandle>();
  auto down = runtime::block_on(sftp_download_file(*s, dir + "/src.bin", local.path(), handle));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "configured SFTP packet limit is too small for a read");
  std::ifstream kept(local.path() + "/src.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST_F(FakeSftp, ACancelEndsAnOpenThatNeverAnswers) {
  ASSERT_TRUE(run("cd " + ssh::shell_single_quote(dir) + " && printf data > stuck.txt && printf more > other.txt"));
  auto s = session();
  // The scripted server takes the session's slot, as the client of a first transfer would, and
  // answers nothing more once the open of stuck.txt came: an sftp-server whose open of a FIFO
  // waits does the same.
  auto stalling = start(*s, "--stall-open stuck");
  ASSERT_TRUE(stalling) << stalling.error();
  s->file_client = *stalling;
  test::TempDir local;
  auto handle = std::make_shared<TransferHandle>();
  auto first = runtime::spawn_future(sftp_download_file(*s, dir + "/stuck.txt", local.path(), handle));
  // Waited for on the server, within the run's time limit.
  auto stalled = run("until grep -qx 'open stalled' " + ssh::shell_single_quote(log()) +
                     " 2>/dev/null; do sleep 0.05; done");
  ASSERT_TRUE(stalled) << stalled.error();

  // The next transfer does not wait behind the silent client: a new one takes the slot.
  auto other = runtime::spawn_future(
      sftp_download_file(*s, dir + "/other.txt", local.path(), std::make_shared<TransferHandle>()));
  ASSERT_EQ(other.wait_for(60s), std::future_status::ready) << "the transfer waits behind the silent client";
  auto copied = other.get();
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_NE(s->file_client.get(), stalling->get());

  // The cancel ends the open that still waits.
  handle->cancel();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready) << "the cancel changed nothing";
  auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Cancelled");
  EXPECT_EQ(local_tree(local.path()), std::vector<std::string>{"other.txt"});
}

// Whether the client counts as silent before its one answer has arrived whole.
runtime::Task<bool> silent_before_answer(std::shared_ptr<ssh::FileClient> client, std::string path) {
  using namespace asio::experimental::awaitable_operators;
  auto stating = client->stat(std::move(path));
  auto silence = client->falls_silent(500ms);
  auto either = std::move(stating) || std::move(silence);
  auto first = co_await std::move(either);
  co_return first.index() == 1;
}

TEST_F(FakeSftp, AnAnswerThatArrivesSlowlyIsNotSilence) {
  ASSERT_TRUE(run("printf data > " + ssh::shell_single_quote(dir + "/slow.txt")));
  auto s = session();
  // The answer takes some two seconds to arrive whole, as one answer to a large READ does over a
  // slow link: its server is answering all the while.
  auto client = start(*s, "--trickle-stat slow");
  ASSERT_TRUE(client) << client.error();
  EXPECT_FALSE(runtime::block_on(silent_before_answer(*client, dir + "/slow.txt")));
}

TEST_F(FakeSftp, NoSftpServer) {
  auto s = session();
  // A server that refuses the subsystem.
  auto refused = runtime::block_on(ssh::sftp_open_client(*s, "quarn-no-such-subsystem"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SFTP is not available: ")) << refused.error();
  // Servers whose channel ends at once or that print text instead of the protocol (a login
  // script's greeting) fail the start instead of waiting.
  struct Case {
    std::string command, error;
  };
  // The channel may close before or after INIT is written: either way an I/O failure.
  for (const auto& c : std::vector<Case>{{"exit 0", "I/O: "},
                                         {"echo 'Welcome to the server'; cat",
                                          "Bad message: an SFTP packet larger than the limit"}}) {
    auto channel = runtime::block_on(ssh::open_channel_with_retry(*s));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(runtime::block_on(channel->request_exec(c.command)));
    auto client = runtime::block_on(ssh::FileClient::start(std::move(*channel)));
    ASSERT_FALSE(client) << c.command;
    EXPECT_TRUE(client.error().starts_with(c.error)) << c.command << ": " << client.error();
  }
}

}  // namespace
}  // namespace quarn::files
