#pragma once
// The road of a terminal's output to the page: one unbounded queue of byte chunks (the reader
// never waits on it) and one pump task that joins what arrives within 4 ms into one message of
// at most about 256 KiB, never splitting a chunk.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/tasks/output_queue.hpp"

namespace quarn::terminals {

using OutputWriter = tasks::QueueWriter<std::string>;
using OutputReader = tasks::QueueReader<std::string>;
// Hands one batch to the page; false once the page's channel is gone.
using SendBytes = std::function<bool(std::span<const std::uint8_t>)>;

inline constexpr std::size_t batch_limit = 0x3FFFF;

// Runs until the queue has ended (no writer left, nothing queued) or a send fails.
runtime::Task<void> run_output_pump(OutputReader reader, SendBytes send);

// Makes the queue, starts its pump on the runtime and answers the writing side.
std::shared_ptr<OutputWriter> spawn_output_pump(SendBytes send);

}  // namespace quarn::terminals
