#pragma once
// The live output streams of this process, by stream id, and the entry point by which feature
// commands start one on the channel the page passed them.
#include "app/app_context.hpp"
#include "app/ipc/channel.hpp"
#include "core/runtime/runtime.hpp"
#include "app/state/tasks.hpp"
#include "core/tasks/item_stream.hpp"
#include "core/tasks/output_stream.hpp"
#include "core/tasks/starters.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quarn::app {

struct Streams {
  // Shared with the forwarders, which may outlive a request.
  std::shared_ptr<tasks::StreamRegistry> registry = std::make_shared<tasks::StreamRegistry>();
};

// The page's channel as the stream runners send on it.
tasks::ChannelSend channel_send(ipc::ChannelSender channel);

// Runs `script` on the server and streams its output to `channel`; answers the stream id once the
// remote command has started. Fails, creating nothing, when the server is gone or cannot be
// reached.
runtime::Task<std::expected<std::string, std::string>> run_output_stream(
    AppContext& app, std::string server_id, std::string script, bool sudo,
    ipc::ChannelSender channel);

// run_output_stream on this server and channel, for a feature's operation to start its stream with.
tasks::StartStream stream_starter(AppContext& app, std::string server_id,
                                  ipc::ChannelSender channel);

std::shared_ptr<tasks::StreamRegistry> stream_registry(AppContext& app);

// Like run_output_stream, but each output line that `parse` reads becomes a record, sent to the
// channel in "items" batches written by `writer`.
template <class Item>
runtime::Task<std::expected<std::string, std::string>> run_item_stream(
    AppContext& app, std::string server_id, std::string script, bool sudo,
    std::function<std::optional<Item>(std::string_view)> parse, tasks::ItemWriter<Item> writer,
    ipc::ChannelSender channel) {
  auto connect = server_session(app, std::move(server_id));
  auto connected = co_await std::move(connect);
  if (!connected) co_return std::unexpected(connected.error());
  auto start = tasks::start_item_stream<Item>(
      stream_registry(app), std::move(connected->second), std::move(script), sudo,
      std::move(parse), std::move(writer), channel_send(channel));
  std::string id = co_await std::move(start);
  co_return id;
}

// run_item_stream on this server and channel, for a feature's operation to start its stream with.
template <class Item>
tasks::StartItemStream<Item> item_stream_starter(AppContext& app, std::string server_id,
                                                 ipc::ChannelSender channel) {
  return [&app, server_id = std::move(server_id), channel](
             std::string script, bool sudo,
             std::function<std::optional<Item>(std::string_view)> parse,
             tasks::ItemWriter<Item> writer) {
    return run_item_stream<Item>(app, server_id, std::move(script), sudo, std::move(parse),
                                 std::move(writer), channel);
  };
}

}  // namespace quarn::app
