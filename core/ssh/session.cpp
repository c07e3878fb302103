#include <asio/experimental/as_tuple.hpp>

#include "core/ssh/session.hpp"

#include "core/runtime/channel_send.hpp"

namespace quarn::ssh {

std::string_view sudo_mode_text(SudoMode mode) {
  switch (mode) {
    case SudoMode::root:
      return "root";
    case SudoMode::passwordless:
      return "passwordless";
    case SudoMode::password:
      return "password";
    case SudoMode::unavailable:
      break;
  }
  return "unavailable";
}

AsyncSemaphore::AsyncSemaphore(int permits)
    : tokens_(runtime::io().get_executor(), static_cast<size_t>(permits)) {
  for (int i = 0; i < permits; ++i) tokens_.try_send(asio::error_code{}, 0);
}

Task<void> AsyncSemaphore::acquire() {
  // A free permit is taken here and now: a receive that could complete at once still resumes
  // through the runtime's queue, often on another thread.
  if (tokens_.try_receive([](asio::error_code, int) {})) co_return;
  co_await tokens_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

void AsyncSemaphore::release() {
  runtime::send_to_channel(tokens_, 0);
}

}  // namespace quarn::ssh
