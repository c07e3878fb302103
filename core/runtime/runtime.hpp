#pragma once
// The shared multi-threaded asynchronous runtime: one io_context driven by a pool of threads.
// Every long-lived activity (IPC command bodies, SSH session owners, timers, pumps) runs here as
// an asio::awaitable; plain threads are kept for blocking work only (local pty readers, file
// dialogs).
#include <asio.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace quarn::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

// The runtime's context; the worker threads start on first use.
asio::io_context& io();

// Stops the workers and joins them (the exit path; tests need not call it).
void shutdown();

// Runs an awaitable on the runtime and returns its future. Exceptions travel through the future.
template <class T>
std::future<T> spawn_future(Task<T> task) {
  return asio::co_spawn(io(), std::move(task), asio::use_future);
}

// Runs an awaitable on the runtime and waits for it from a thread outside the runtime (tests,
// synchronous command bodies, tools). Never call it from a runtime thread.
template <class T>
T block_on(Task<T> task) {
  return spawn_future(std::move(task)).get();
}

// Waits for the given time on the runtime.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace quarn::runtime
