#pragma once
// Parsed-item streams: like output streams, but each output line that parses becomes a record,
// and the page receives the records in batches as {"event":"items","data":[...]} messages,
// written by the item type's own JSON writer, then one {"event":"exit","data":code}, which also
// holds "text", the last lines that gave no record, when the run ended by itself with some: a
// follow that ends says why (a tool's refusal, a file that cannot be read).
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/tasks/output_stream.hpp"
#include "core/text/id_text.hpp"

namespace quarn::tasks {

struct ItemExit {
  std::int32_t code;
  std::string text = {};
};

// The last few lines of a run that gave no record, each cut short: what a run that ends on an
// error said, kept without growing with a chatty one.
class UnreadLines {
 public:
  void keep(std::string_view line) {
    std::lock_guard guard(mutex_);
    if (lines_.size() == kept) lines_.pop_front();
    lines_.emplace_back(line.substr(0, line_bytes));
  }
  std::string text() {
    std::lock_guard guard(mutex_);
    std::string out;
    for (const auto& line : lines_) (out.empty() ? out : out += '\n') += line;
    return out;
  }

 private:
  static constexpr std::size_t kept = 4;
  static constexpr std::size_t line_bytes = 300;
  std::mutex mutex_;
  std::deque<std::string> lines_;
};
template <class Item>
using ItemOutput = std::variant<Item, ItemExit>;

template <class Item>
using ItemWriter = std::function<json::Document(std::span<const Item>)>;

// Sends the items of `output` in batches, then the exit code (-1 when the queue closed without
// one). A failed send ends the pump and stops the remote command, as for output streams.
template <class Item>
runtime::Task<void> item_stream_pump(std::shared_ptr<StreamRegistry> registry, std::string id,
                                     QueueReader<ItemOutput<Item>> output, ItemWriter<Item> writer,
                                     ChannelSend send) {
  std::optional<std::int32_t> exit_code;
  std::string exit_text;
  auto take = [&](ItemOutput<Item>&& message, std::vector<Item>& batch) {
    if (auto* item = std::get_if<Item>(&message)) {
      batch.push_back(std::move(*item));
    } else {
      exit_code = std::get<ItemExit>(message).code;
      exit_text = std::move(std::get<ItemExit>(message).text);
    }
  };
  while (!exit_code) {
    auto first = co_await output.next();
    if (!first) break;
    std::vector<Item> batch;
    take(std::move(*first), batch);
    if (!exit_code) co_await runtime::sleep_for(stream_batch_interval);
    while (auto more = output.try_next()) take(std::move(*more), batch);
    if (!batch.empty() && !send(stream_event("items", writer(batch)))) {
      stop_stream(*registry, id);
      break;
    }
  }
  json::Document end = stream_event("exit", exit_code.value_or(-1));
  if (!exit_text.empty() && exit_code != -2) end["text"] = exit_text;
  send(std::move(end));
  output.release();
}

// Starts `script` on the session with each output line parsed by `parse` (lines that give no
// record are dropped), registers the stream and starts its pump; returns the stream id once the
// remote command has started.
template <class Item>
runtime::Task<std::string> start_item_stream(
    std::shared_ptr<StreamRegistry> registry, std::shared_ptr<ssh::Session> session,
    std::string script, bool sudo, std::function<std::optional<Item>(std::string_view)> parse,
    ItemWriter<Item> writer, ChannelSend send) {
  std::string id = text::new_id_text();
  auto [items, output] = make_output_queue<ItemOutput<Item>>();
  auto unread = std::make_shared<UnreadLines>();
  ssh::StreamSink sink{[items, unread, parse = std::move(parse)](std::string line) {
                         if (auto item = parse(line))
                           items->push(std::move(*item));
                         else
                           unread->keep(line);
                       },
                       [items, unread](int code) { items->push(ItemExit{code, unread->text()}); }};
  items.reset();
  ssh::StopHandle stop =
      co_await ssh::stream_exec(std::move(session), std::move(script), sudo, std::move(sink));
  {
    std::lock_guard guard(registry->mutex);
    registry->stops.insert_or_assign(id, std::move(stop));
  }
  asio::co_spawn(
      runtime::io(),
      item_stream_pump<Item>(registry, id, std::move(output), std::move(writer), std::move(send)),
      asio::detached);
  co_return id;
}

}  // namespace quarn::tasks
