#pragma once
// The live output streams of this process, by stream id, and the entry point by which feature
// commands start one on the channel the page passed them.
#include "app/app_context.hpp"
#include "app/ipc/channel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/output_stream.hpp"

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

}  // namespace quarn::app
