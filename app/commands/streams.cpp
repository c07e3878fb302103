/*
 * Stops the output stream named by the id argument and answers null.
 */
#include "app/commands/streams.hpp"

#include "app/state/services.hpp"

namespace quarn::app {

ipc::CommandReply stream_stop(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  tasks::stop_stream(*call.app.services.streams.registry, *id);
  return nullptr;
}

}  // namespace quarn::app
