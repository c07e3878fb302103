/*
 * Connects a server's session to the process-wide stream registry and to the page's channel. A
 * starter made here carries the server and channel, and each call of it goes through the same
 * path: find the server, get its session, then start the stream.
 */
#include "app/state/streams.hpp"

#include "app/state/services.hpp"
#include "app/state/tasks.hpp"

namespace quarn::app {

tasks::ChannelSend channel_send(ipc::ChannelSender channel) {
  return [channel](const ipc::Json& message) { return channel.send(message); };
}

std::shared_ptr<tasks::StreamRegistry> stream_registry(AppContext& app) {
  return app.services.streams.registry;
}

runtime::Task<std::expected<std::string, std::string>> run_output_stream(
    AppContext& app, std::string server_id, std::string script, bool sudo,
    ipc::ChannelSender channel) {
  auto connected = co_await server_session(app, std::move(server_id));
  if (!connected) co_return std::unexpected(connected.error());
  co_return co_await tasks::start_output_stream(app.services.streams.registry,
                                                std::move(connected->second), std::move(script),
                                                sudo, channel_send(channel));
}

tasks::StartStream stream_starter(AppContext& app, std::string server_id,
                                  ipc::ChannelSender channel) {
  // The starter may be called more than once, so server_id is copied for each run rather than
  // moved out. It refers to app, which must outlive it.
  return [&app, server_id = std::move(server_id), channel](std::string script, bool sudo) {
    return run_output_stream(app, server_id, std::move(script), sudo, channel);
  };
}

}  // namespace quarn::app
