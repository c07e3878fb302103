/*
 * Reads the arguments one at a time, then starts the stream and replies with its id. The first
 * failure ends the call with that error, so a bad argument means nothing is started.
 */
#include "tools/quarn-ipc/test_commands.hpp"

#include "app/state/streams.hpp"

namespace quarn::ipc_tool {

namespace {

runtime::Task<ipc::CommandReply> test_output_stream(ipc::Call& call) {
  auto args = call.args();
  auto server_id = args.text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto script = args.text("script");
  if (!script) co_return std::unexpected(script.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  // Both strings are moved from here, so neither may be read afterwards.
  auto starting = app::run_output_stream(call.app, std::move(*server_id), std::move(*script),
                                         false, *channel);
  auto id = co_await std::move(starting);
  if (!id) co_return std::unexpected(id.error());
  co_return *id;
}

}  // namespace

std::vector<ipc::Command> test_commands() {
  // The handler has internal linkage, so code elsewhere reaches it only through this entry.
  return {{"test_output_stream", ipc::Mode::async, nullptr, &test_output_stream}};
}

}  // namespace quarn::ipc_tool
