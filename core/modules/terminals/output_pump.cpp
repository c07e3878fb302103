/*
 * Carries output from a queue to a send function, with a detached task between them that owns the
 * reader and the callback.
 */
#include "core/modules/terminals/output_pump.hpp"

#include <chrono>

namespace quarn::terminals {

runtime::Task<void> run_output_pump(OutputReader reader, SendBytes send) {
  while (true) {
    auto first = co_await reader.next();
    if (!first) break;
    std::string batch = std::move(*first);
    co_await runtime::sleep_for(std::chrono::milliseconds(4));
    // The size is tested before a chunk is added, so a batch of exactly batch_limit bytes still
    // takes one more whole chunk and ends up larger.
    while (batch.size() <= batch_limit) {
      auto more = reader.try_next();
      if (!more) break;
      batch += *more;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(batch.data());
    if (!send(std::span(bytes, batch.size()))) break;
  }
  reader.release();
}

std::shared_ptr<OutputWriter> spawn_output_pump(SendBytes send) {
  auto [writer, reader] = tasks::make_output_queue<std::string>();
  asio::co_spawn(runtime::io(), run_output_pump(std::move(reader), std::move(send)),
                 asio::detached);
  return writer;
}

}  // namespace quarn::terminals
