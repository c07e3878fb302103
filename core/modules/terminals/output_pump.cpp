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

void TerminalOutput::end(std::optional<int> code) {
  if (!writer_) return;
  *code_ = code;
  writer_.reset();
}

namespace {

runtime::Task<void> pump_then_end(OutputReader reader, SendBytes send, SendEnd send_end,
                                  std::shared_ptr<std::optional<int>> code) {
  auto pumping = run_output_pump(std::move(reader), std::move(send));
  co_await std::move(pumping);
  send_end(*code);
}

}  // namespace

std::shared_ptr<TerminalOutput> spawn_output_pump(SendBytes send, SendEnd send_end) {
  auto [writer, reader] = tasks::make_output_queue<std::string>();
  auto code = std::make_shared<std::optional<int>>();
  asio::co_spawn(runtime::io(),
                 pump_then_end(std::move(reader), std::move(send), std::move(send_end), code),
                 asio::detached);
  return std::make_shared<TerminalOutput>(std::move(writer), std::move(code));
}

}  // namespace quarn::terminals
