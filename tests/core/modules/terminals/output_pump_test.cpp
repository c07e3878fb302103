#include "core/modules/terminals/output_pump.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace quarn::terminals {
namespace {

// Batch sizes that the pump sends for chunks that are all queued before it starts.
std::vector<std::size_t> batches_of(const std::vector<std::size_t>& chunk_sizes,
                                    bool page_gone_after_first = false) {
  auto [writer, reader] = tasks::make_output_queue<std::string>();
  for (auto size : chunk_sizes) writer->push(std::string(size, 'x'));
  writer.reset();
  std::vector<std::size_t> sent;
  runtime::block_on(run_output_pump(std::move(reader), [&](std::span<const std::uint8_t> bytes) {
    sent.push_back(bytes.size());
    return !page_gone_after_first;
  }));
  return sent;
}

TEST(OutputPumpTest, BatchesStopOnceAboveTheLimitWithoutSplittingChunks) {
  std::vector<std::size_t> nine_and_a_bit(9, 32768);
  nine_and_a_bit.push_back(5088);
  EXPECT_EQ(batches_of(nine_and_a_bit), (std::vector<std::size_t>{262144, 37856}));
  // Thirteen chunks hold 260,000 bytes, still below the limit, so a fourteenth joins.
  EXPECT_EQ(batches_of(std::vector<std::size_t>(15, 20000)),
            (std::vector<std::size_t>{280000, 20000}));
  EXPECT_EQ(batches_of(std::vector<std::size_t>(100, 1)), (std::vector<std::size_t>{100}));
  EXPECT_TRUE(batches_of({}).empty());
  EXPECT_EQ(batches_of(std::vector<std::size_t>(15, 20000), true),
            (std::vector<std::size_t>{280000}));
}

TEST(OutputPumpTest, BytesArriveUnchangedAndInOrder) {
  auto [writer, reader] = tasks::make_output_queue<std::string>();
  std::string received;
  auto pumping = runtime::spawn_future(run_output_pump(std::move(reader), [&](auto bytes) {
    received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }));
  // A character split across two chunks and bytes that are not text.
  for (std::string chunk : {std::string("\xc3"), std::string("\xa9\r\n"), std::string("\0\xff", 2)})
    writer->push(chunk);
  writer.reset();
  pumping.get();
  EXPECT_EQ(received, std::string("\xc3\xa9\r\n\0\xff", 6));
}

// The shell's end comes after its last output, however soon after it the reader ends: the page
// writes the exit notice below the last words, not above them.
TEST(OutputPumpTest, TheEndFollowsTheLastBatch) {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::promise<void> ended;
  auto output = spawn_output_pump(
      [&](auto bytes) {
        std::lock_guard guard(mutex);
        seen.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
      },
      [&](std::optional<int> code) {
        {
          std::lock_guard guard(mutex);
          seen.push_back("end " + (code ? std::to_string(*code) : std::string("none")));
        }
        ended.set_value();
      });
  output->push("last-words\r\n");
  output->push("logout\r\n");
  output->end(0);
  output->push("after the end\r\n");
  ended.get_future().wait();
  std::lock_guard guard(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"last-words\r\nlogout\r\n", "end 0"}));
}

}  // namespace
}  // namespace quarn::terminals
