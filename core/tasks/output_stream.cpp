/*
 * Carries a remote command's output to the page while the command runs. start_output_stream ties
 * the run's callbacks to two queues, one for the lines and their end mark and one for the exit
 * code, then spawns stream_forwarder, which reads them in that order. The registry maps a stream's
 * id to its stop handle, and stop_stream takes the handle out before firing it.
 */
#include "core/tasks/output_stream.hpp"

#include "core/text/id_text.hpp"

namespace quarn::tasks {

json::Document stream_event(std::string_view event, json::Document data) {
  return {{"event", event}, {"data", std::move(data)}};
}

void stop_stream(StreamRegistry& registry, std::string_view id) {
  // Moved out under the lock but fired after it is released, so that stopping a run does not hold
  // up other users of the registry. A second stop of the same id finds no entry and returns.
  ssh::StopHandle handle;
  {
    std::lock_guard guard(registry.mutex);
    auto it = registry.stops.find(std::string(id));
    if (it == registry.stops.end()) return;
    handle = std::move(it->second);
    registry.stops.erase(it);
  }
  handle.stop();
}

runtime::Task<void> stream_forwarder(std::shared_ptr<StreamRegistry> registry, std::string id,
                                     QueueReader<StreamOutput> output,
                                     QueueReader<std::int32_t> exit_slot, ChannelSend send) {
  while (auto first = co_await output.next()) {
    if (std::holds_alternative<StreamEnd>(*first)) break;
    json::Document batch = json::Document::array({std::get<StreamLine>(*first).text});
    // The first line opens the batch and the wait lets more gather: lines that come 10 and 40 ms
    // after it go out in the same message.
    co_await runtime::sleep_for(stream_batch_interval);
    bool ended = false;
    while (auto more = output.try_next()) {
      if (std::holds_alternative<StreamEnd>(*more)) {
        ended = true;
        break;
      }
      batch.push_back(std::move(std::get<StreamLine>(*more).text));
    }
    if (!send(stream_event("lines", std::move(batch)))) {
      stop_stream(*registry, id);
      break;
    }
    if (ended) break;
  }
  // After a failed send this drops the lines still queued and those pushed later, so they do not
  // pile up while the exit code is awaited.
  output.release();
  auto code = co_await exit_slot.next();
  send(stream_event("exit", code.value_or(-1)));
}

runtime::Task<std::string> start_output_stream(std::shared_ptr<StreamRegistry> registry,
                                               std::shared_ptr<ssh::Session> session,
                                               std::string script, bool sudo, ChannelSend send) {
  std::string id = text::new_id_text();
  auto [lines, output] = make_output_queue<StreamOutput>();
  auto [slot, exit_slot] = make_output_queue<std::int32_t>();
  ssh::StreamSink sink{[lines](std::string line) { lines->push(StreamLine{std::move(line)}); },
                       [lines, slot](int code) {
                         // Pushed ahead of the end mark, so the code is already waiting when the
                         // forwarder meets the mark.
                         slot->push(code);
                         lines->push(StreamEnd{});
                       }};
  // From here the sink's callbacks own the writers. When they go, the queues close, and a run that
  // gave no code ends the wait on exit_slot with none, sent as -1.
  lines.reset();
  slot.reset();
  ssh::StopHandle stop =
      co_await ssh::stream_exec(std::move(session), std::move(script), sudo, std::move(sink));
  // Registered before the forwarder starts, so that a forwarder whose channel is already gone
  // finds the handle to stop.
  {
    std::lock_guard guard(registry->mutex);
    registry->stops.insert_or_assign(id, std::move(stop));
  }
  asio::co_spawn(
      runtime::io(),
      stream_forwarder(registry, id, std::move(output), std::move(exit_slot), std::move(send)),
      asio::detached);
  co_return id;
}

}  // namespace quarn::tasks
