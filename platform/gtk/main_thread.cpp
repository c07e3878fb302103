#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <memory>
#include <thread>

namespace quarn::platform {
namespace {

std::thread::id main_thread_id;

gboolean run_once(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void post_to_main(std::function<void()> work) {
  // Idle sources of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                  nullptr);
}

}  // namespace quarn::platform
