#include "core/runtime/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/heap.hpp"

namespace quarn::runtime {
namespace {

struct Pool {
  // Never destroyed: timers, channels and sockets bound to the context may be destroyed after the
  // pool at exit (a static session pool of a program, a connection's last handle), and every one
  // of them reaches into its context's services when it goes. The threads are joined all the same.
  asio::io_context& io = *new asio::io_context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;

  Pool() {
    // glibc gives each thread that allocates an arena of its own and keeps in it what a large
    // answer freed: after 100,000-row results answered on one thread after another the back end
    // held one result's memory per thread (over 700 MiB after 20 such runs on 15 threads). Two
    // arenas bound that to about two results' worth, at no measurable cost in speed.
    mallopt(M_ARENA_MAX, 2);
    // A block over 128 KiB is mapped on its own and given back as soon as it is freed. Left to
    // itself glibc raises that limit to the largest block freed so far, and then the buffers a
    // large answer grows through and frees stay in the heap beside the ones it still holds: the
    // back end's peak for one 100,000-row SQLite result was half as large again as what it held.
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Pool() { stop(); }
  void stop() {
    guard.reset();
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

asio::io_context& io() { return pool().io; }

// Work queued afterwards never runs; the context itself stays valid until the process ends.
void shutdown() { pool().stop(); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quarn::runtime
