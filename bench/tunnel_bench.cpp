// Bytes per second through Local, Remote and SOCKS tunnels against OpenSSH's `ssh -L`, `ssh -R`
// and `ssh -D`, side by side, all over the loopback test sshd (scripts/run-bench starts it and
// exports its QUARN_TEST_* addresses). Each iteration sends 16 MiB through the tunnel to a sink
// and waits for its one-byte receipt. The StalledReader pair shows what a tunnel holds in memory
// when its far end stops reading: the client writes until the tunnel takes no more, and the
// counters give the bytes taken and the growth of the tunnel process's resident memory.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "core/modules/tunnels/forwarding.hpp"
#include "core/modules/tunnels/free_port.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"

namespace {

using namespace quarn;
using asio::ip::tcp;

constexpr std::size_t payload_bytes = 16 << 20;

store::Server bench_server() {
  return bench::loopback_key_server("bench");
}

// What this process's sink answers: a tunnel of another process on the port chosen here leads
// to another sink, with another answer.
const std::string& receipt() {
  static const std::string text = "k" + std::to_string(getpid());
  return text;
}

// A port for a tunnel to listen on: the first free one from a place of this process's own between
// 32000 and 32700, below the ephemeral ports and above the loopback servers' (20000-31999). Two
// benchmarks run at once both took the first free port from 32000: the second one's ssh could
// not listen there and its transfers went through the first one's tunnel, until that one ended
// in the middle of a transfer ("Connection reset by peer").
uint16_t tunnel_port() {
  static std::minstd_rand next(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  return tunnels::find_free_local_port(static_cast<uint16_t>(32000 + next() % 700));
}

// Reads each connection to its end, then answers one byte.
class Sink {
 public:
  Sink() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      while (true) {
        tcp::socket socket(io_);
        asio::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mutex_);
        readers_.emplace_back([s = std::move(socket)]() mutable {
          std::vector<char> buf(1 << 16);
          asio::error_code rec;
          while (!rec) s.read_some(asio::buffer(buf), rec);
          asio::write(s, asio::buffer(receipt()), rec);
        });
      }
    });
  }
  // Closing the acceptor does not wake a thread blocked in accept(): a connection of our own
  // does, and the flag tells the loop that it was the last one.
  ~Sink() {
    stopping_ = true;
    asio::io_context io;
    tcp::socket wake(io);
    asio::error_code ignored;
    wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
    thread_.join();
    acceptor_.close(ignored);
    // Every transfer has had its receipt: each reader has seen the end of its connection.
    for (auto& reader : readers_) reader.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> readers_;
  std::thread thread_;
};

Sink& sink() {
  static Sink s;
  return s;
}

// Opens a connection to 127.0.0.1:port; through a SOCKS5 proxy there when `socks_target` is set,
// asking it for 127.0.0.1:socks_target.
bool open_through(tcp::socket& socket, uint16_t port, uint16_t socks_target) {
  asio::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return false;
  if (socks_target == 0) return true;
  const unsigned char hello[] = {5, 1, 0};
  unsigned char chosen[2] = {};
  asio::write(socket, asio::buffer(hello), ec);
  asio::read(socket, asio::buffer(chosen), ec);
  if (ec || chosen[0] != 5 || chosen[1] != 0) return false;
  const unsigned char connect[] = {5, 1, 0, 1, 127, 0, 0, 1,
                                   static_cast<unsigned char>(socks_target >> 8),
                                   static_cast<unsigned char>(socks_target & 0xFF)};
  unsigned char reply[10] = {};
  asio::write(socket, asio::buffer(connect), ec);
  asio::read(socket, asio::buffer(reply), ec);
  return !ec && reply[1] == 0;
}

// One transfer; empty when the receipt came, else what went wrong.
std::string send_through(uint16_t port, const std::string& payload, uint16_t socks_target = 0) {
  asio::io_context io;
  tcp::socket socket(io);
  if (!open_through(socket, port, socks_target)) return "the connection did not open";
  asio::error_code ec;
  const std::size_t written = asio::write(socket, asio::buffer(payload), ec);
  if (ec)
    return "the write stopped after " + std::to_string(written) + " bytes: " + ec.message();
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer(receipt().size(), '\0');
  asio::read(socket, asio::buffer(answer), ec);
  if (ec) return "no receipt: " + ec.message();
  return answer == receipt() ? "" : "another process's receipt";
}

bool wait_listening(uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    asio::io_context io;
    tcp::socket socket(io);
    asio::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    usleep(50000);
  }
  return false;
}

void transfers(benchmark::State& state, uint16_t port, uint16_t socks_target) {
  const std::string payload(payload_bytes, 'q');
  for (auto _ : state)
    if (const std::string failed = send_through(port, payload, socks_target); !failed.empty())
      state.SkipWithError(("the transfer did not complete: " + failed).c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_bytes));
}

// Resident memory of a process in bytes, from /proc/<pid>/status ("self" for this one).
double resident_bytes(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}

// Writes to `socket` until it takes nothing for a second (or 1 GiB went in); the bytes taken.
std::size_t write_until_stalled(tcp::socket& socket, const std::vector<char>& chunk) {
  socket.non_blocking(true);
  std::size_t taken = 0;
  int idle_quarters = 0;
  while (taken < (std::size_t{1} << 30) && idle_quarters < 4) {
    asio::error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      pollfd ready{socket.native_handle(), POLLOUT, 0};
      if (poll(&ready, 1, 250) == 0) ++idle_quarters;
      continue;
    }
    if (ec) break;
    taken += n;
    idle_quarters = 0;
  }
  return taken;
}

// One stalled connection through the tunnel listening on `port` to `far`, which accepts and
// never reads; `pid` is the tunnel's process.
void stalled_reader(benchmark::State& state, uint16_t port, tcp::acceptor& far,
                    const std::string& pid) {
  for (auto _ : state) {
    asio::io_context io;
    tcp::socket client(io);
    tcp::socket held(io);
    asio::error_code ec;
    client.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) far.accept(held, ec);
    if (ec) return state.SkipWithError("the stalled connection did not open");
    // The writer's own buffer exists before the first reading, so only the tunnel's growth counts.
    const std::vector<char> chunk(1 << 20, 'q');
    const double before = resident_bytes(pid);
    const std::size_t taken = write_until_stalled(client, chunk);
    const double grown = resident_bytes(pid) - before;
    state.counters["taken_MiB"] = static_cast<double>(taken) / (1 << 20);
    state.counters["rss_growth_MiB"] = grown / (1 << 20);
  }
}

// Whether process `pid` holds the socket listening on 127.0.0.1:port.
bool listens_in(pid_t pid, uint16_t port) {
  char address[16];
  std::snprintf(address, sizeof address, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line, inode;
  std::getline(table, line);
  while (inode.empty() && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        node;
    if (local == address && state == "0A") inode = node;
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == socket) return true;
  }
  return false;
}

enum class Kind { local, remote, socks };

// Starts a Quarn tunnel on a free port, another one when the port was taken meanwhile.
tunnels::ForwardStart start_quarn(const std::shared_ptr<ssh::Session>& session, Kind kind,
                                  uint16_t target_port, uint16_t& port) {
  tunnels::ForwardStart forward = std::unexpected(std::string());
  for (int attempt = 0; attempt < 5 && !forward; ++attempt) {
    port = tunnel_port();
    if (kind == Kind::local)
      forward = runtime::block_on(
          tunnels::start_local_forward(session, port, "127.0.0.1", target_port));
    else if (kind == Kind::remote)
      forward = runtime::block_on(
          tunnels::start_remote_forward(session, "127.0.0.1", port, "127.0.0.1", target_port));
    else
      forward = runtime::block_on(tunnels::start_socks_proxy(session, port));
  }
  return forward;
}

void BM_Quarn(benchmark::State& state, Kind kind) {
  ssh::SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool, bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  uint16_t port = 0;
  auto forward = start_quarn(*session, kind, sink().port(), port);
  if (!forward) return state.SkipWithError(forward.error().c_str());
  // The loopback sshd listens for a Remote tunnel on this machine too.
  if (!wait_listening(port)) return state.SkipWithError("the tunnel did not listen");
  transfers(state, port, kind == Kind::socks ? sink().port() : 0);
  runtime::block_on(tunnels::stop_forward(std::move(*forward)));
}
void BM_QuarnStalledReader(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor far(io, {asio::ip::make_address("127.0.0.1"), 0});
  ssh::SessionManager pool(std::make_shared<secrets::MemoryStore>(), 10);
  auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool, bench_server()));
  if (!session) return state.SkipWithError(session.error().message.c_str());
  uint16_t port = 0;
  auto forward = start_quarn(*session, Kind::local, far.local_endpoint().port(), port);
  if (!forward) return state.SkipWithError(forward.error().c_str());
  stalled_reader(state, port, far, "self");
  runtime::block_on(tunnels::stop_forward(std::move(*forward)));
}
// Starts `ssh -N` with one forward (-L, -R or -D) over the loopback sshd.
bench::Child spawn_openssh(Kind kind, uint16_t port, uint16_t target_port) {
  const std::string target = "127.0.0.1:" + std::to_string(target_port);
  const std::string flag = kind == Kind::local ? "-L" : kind == Kind::remote ? "-R" : "-D";
  const std::string forward =
      kind == Kind::socks ? std::to_string(port) : std::to_string(port) + ":" + target;
  const std::string login =
      bench::env("QUARN_TEST_KEY_USER") + "@" + bench::env("QUARN_TEST_SSH_HOST");
  return bench::Child::spawn({"ssh", "-q", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                              "-o", "ExitOnForwardFailure=yes", "-i", bench::env("QUARN_TEST_KEY"),
                              "-p", bench::env("QUARN_TEST_SSH_PORT"), flag, forward, login});
}

// `ssh` with its forward listening, or the reason it is not. ssh cannot listen where another
// process's tunnel took the port first, which then answers in its place: the listener is checked
// to be ssh's own (-L, -D) or to lead to this process's sink (-R, whose listener is the server's),
// and another port is tried when it is not.
struct OpenSshTunnel {
  bench::Child child;
  uint16_t port = 0;
  std::string error;
};

OpenSshTunnel start_openssh(Kind kind, uint16_t target_port, bool target_is_sink) {
  const std::string flag = kind == Kind::local ? "-L" : kind == Kind::remote ? "-R" : "-D";
  OpenSshTunnel tunnel;
  for (int attempt = 0; attempt < 5; ++attempt) {
    tunnel.port = tunnel_port();
    tunnel.child = spawn_openssh(kind, tunnel.port, target_port);
    if (!tunnel.child) {
      tunnel.error = "ssh did not start";
      return tunnel;
    }
    if (!wait_listening(tunnel.port)) {
      tunnel.error = "ssh " + flag + " did not listen";
      return tunnel;
    }
    const bool ours = kind == Kind::remote ? target_is_sink && send_through(tunnel.port, "").empty()
                                           : listens_in(tunnel.child.pid(), tunnel.port);
    if (ours) {
      tunnel.error.clear();
      return tunnel;
    }
    tunnel.child.stop();
    tunnel.error = "ssh " + flag + ": each port tried was another process's tunnel";
  }
  return tunnel;
}

void BM_OpenSsh(benchmark::State& state, Kind kind) {
  OpenSshTunnel tunnel = start_openssh(kind, sink().port(), true);
  if (tunnel.error.empty())
    transfers(state, tunnel.port, kind == Kind::socks ? sink().port() : 0);
  else
    state.SkipWithError(tunnel.error.c_str());
  tunnel.child.stop();
}

void BM_OpenSshStalledReader(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor far(io, {asio::ip::make_address("127.0.0.1"), 0});
  OpenSshTunnel tunnel = start_openssh(Kind::local, far.local_endpoint().port(), false);
  if (tunnel.error.empty())
    stalled_reader(state, tunnel.port, far, std::to_string(tunnel.child.pid()));
  else
    state.SkipWithError(tunnel.error.c_str());
  tunnel.child.stop();
}

// Each case runs right beside OpenSSH's, so that a load that moves during the run moves both.
BENCHMARK_CAPTURE(BM_Quarn, LocalTunnel, Kind::local)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenSsh, LocalForward, Kind::local)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quarn, RemoteTunnel, Kind::remote)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenSsh, RemoteForward, Kind::remote)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quarn, SocksTunnel, Kind::socks)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenSsh, DynamicForward, Kind::socks)
    ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_QuarnStalledReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSshStalledReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QUARN_BENCH_MAIN();
