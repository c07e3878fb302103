// A site's certificate through certbot, its output streamed to the page.
#include "app/commands/files.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/streams.hpp"
#include "core/modules/webservers/web_ops.hpp"

namespace quarn::app {

// The arguments are read one at a time and the first bad one ends the command with its own error,
// so certbot is not started until server, engine, domains, email and channel have all been read.
// The stream starter ties the run to this server and to the page's `onEvent` channel; the reply is
// what starting the stream gave back.
runtime::Task<ipc::CommandReply> web_certbot(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = web_engine_arg(call, "engine");
  if (!engine) co_return std::unexpected(engine.error());
  auto domains = text_list_arg(args, "domains");
  if (!domains) co_return std::unexpected(domains.error());
  auto email = args.text("email");
  if (!email) co_return std::unexpected(email.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto starting = webservers::request_certificate(stream_starter(call.app, *id, *channel), *engine,
                                                  std::move(*domains), *email);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

}  // namespace quarn::app
