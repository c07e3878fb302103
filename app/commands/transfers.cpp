/*
 * Moves files between this computer and servers, reports progress to the page and lets a running
 * transfer be cancelled. Each copying command reads its arguments, connects, measures the total
 * size, sends one started event, and then runs the copy with a shared handle that carries
 * progress, cancellation and the list of skipped entries. That handle is registered under the
 * page's transfer id while the copy runs, which is how transfer_cancel reaches it from a separate
 * call. The final answer is an error, null, or a summary of what was skipped.
 */
#include "app/commands/transfers.hpp"

#include <filesystem>

#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "core/modules/files/copy_between.hpp"
#include "core/modules/files/transfer_items.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

namespace {

using files::TransferHandle;
using Paths = std::vector<std::filesystem::path>;

// The two events differ in the key of their number: a start of 500 bytes is sent as event
// "started" with data.total 500, and a later step as event "progress" with data.done 200. A failed
// send is ignored, so the transfer does not depend on the page still listening.
void send_transfer_event(const ipc::ChannelSender& channel, bool started, uint64_t count) {
  ipc::Json message;
  message["event"] = started ? "started" : "progress";
  message["data"][started ? "total" : "done"] = count;
  (void)channel.send(message);
}

// The throttle sits behind a shared pointer because on_progress may be copied: all copies then use
// the same throttle state, and the throttle lives as long as the handle's callback. The channel is
// captured by copy for the same lifetime reason.
std::shared_ptr<TransferHandle> new_transfer_handle(const ipc::ChannelSender& channel) {
  auto handle = std::make_shared<TransferHandle>();
  auto throttle = std::make_shared<files::ProgressThrottle>(
      [channel](uint64_t done) { send_transfer_event(channel, false, done); });
  handle->on_progress = [throttle](uint64_t done) { (*throttle)(done); };
  return handle;
}

Transfers& transfers(ipc::Call& call) {
  return call.app.services.transfers;
}

// Keeps the handle registered under the transfer id for as long as the copy runs.
struct Registered {
  Transfers& registry;
  std::string id;
  Registered(Transfers& r, std::string transfer_id, std::shared_ptr<TransferHandle> handle)
      : registry(r), id(std::move(transfer_id)) {
    // The map is shared with transfer_cancel and with other transfers, so both the insertion here
    // and the removal in the destructor take the mutex.
    std::lock_guard guard(registry.mutex);
    registry.handles[id] = std::move(handle);
  }
  // Runs on each way out of the command, including an early co_return or an exception, so no
  // handle stays registered for a copy that has ended.
  ~Registered() {
    std::lock_guard guard(registry.mutex);
    registry.handles.erase(id);
  }
};

// The arguments of an upload or a download, which differ only in the names of the paths and the
// folder: localPaths and remoteDir, or remotePaths and localDir.
struct TransferArgs {
  std::string id;
  std::string transfer_id;
  std::vector<std::string> paths;
  std::string dir;
  bool sudo = false;
  ipc::ChannelSender channel;
};

// Stops at the first argument that is missing or of the wrong type and returns its error. The two
// key names come from the caller: an upload passes localPaths and remoteDir, a download
// remotePaths and localDir.
std::expected<TransferArgs, std::string> transfer_args(const ipc::Args& args,
                                                       std::string_view paths_key,
                                                       std::string_view dir_key) {
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto transfer_id = args.text("transferId");
  if (!transfer_id) return std::unexpected(transfer_id.error());
  auto paths = text_list_arg(args, paths_key);
  if (!paths) return std::unexpected(paths.error());
  auto dir = args.text(dir_key);
  if (!dir) return std::unexpected(dir.error());
  auto sudo = args.boolean("sudo");
  if (!sudo) return std::unexpected(sudo.error());
  auto channel = args.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());
  return TransferArgs{std::move(*id), std::move(*transfer_id), std::move(*paths), std::move(*dir),
                      *sudo,          std::move(*channel)};
}

// Paths a reply names of what a transfer left out; the count tells the rest.
constexpr size_t kSkippedNamed = 100;

// A transfer's answer: null, or what it left out of folder trees (links, FIFOs, sockets, devices
// and names this computer cannot hold), so that its row never shows a plain success with entries
// missing.
ipc::CommandReply transfer_reply(const std::expected<void, std::string>& done,
                                 const TransferHandle& handle) {
  if (!done) return std::unexpected(ipc::Json(done.error()));
  // Reached only after a successful copy; a failed one returns its error above and does not
  // mention skipped entries.
  const auto skipped = handle.skipped();
  if (skipped.empty()) return ipc::Json(nullptr);
  ipc::Json named = ipc::Json::array();
  // With 250 skipped entries the reply names the first 100 and gives skippedCount 250. Names are
  // converted lossily because a file name need not be valid UTF-8, which JSON text has to be.
  for (size_t i = 0; i < skipped.size() && i < kSkippedNamed; ++i)
    named.push_back(text::lossy_utf8_text(skipped[i]));
  ipc::Json reply;
  reply["skipped"] = std::move(named);
  reply["skippedCount"] = skipped.size();
  return reply;
}

}  // namespace

runtime::Task<ipc::CommandReply> files_upload(ipc::Call& call) {
  auto args = transfer_args(call.args(), "localPaths", "remoteDir");
  if (!args) co_return std::unexpected(args.error());
  auto connecting = connect_server_by_id(call, args->id);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  Paths local_paths(args->paths.begin(), args->paths.end());
  // The local sizes are added up before the copy starts, because the started event has to carry
  // the total against which the page measures progress.
  uint64_t total = 0;
  for (const auto& path : local_paths) total += files::local_total_size(path);
  send_transfer_event(args->channel, true, total);
  auto handle = new_transfer_handle(args->channel);
  // From here transfer_cancel can find the copy. The object must stay a named local: a temporary
  // would be destroyed at the end of its statement and unregister the handle before the copy
  // began.
  Registered registered(transfers(call), args->transfer_id, handle);
  // The paths and the folder are moved into the copy and must not be used afterwards. The handle
  // is shared, not moved, because the reply reads the skipped entries from it once the copy is
  // done.
  auto uploading = files::upload_items(*connected->session, handle, std::move(local_paths),
                                       std::move(args->dir), args->sudo);
  auto uploaded = co_await std::move(uploading);
  co_return transfer_reply(uploaded, *handle);
}

runtime::Task<ipc::CommandReply> files_download(ipc::Call& call) {
  auto args = transfer_args(call.args(), "remotePaths", "localDir");
  if (!args) co_return std::unexpected(args.error());
  auto connecting = connect_server_by_id(call, args->id);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  // Sizes on the server have to be asked for, so the paths are measured one after another, each
  // awaited before the next.
  uint64_t total = 0;
  for (const auto& path : args->paths) {
    auto measuring = files::remote_total_size(*connected->session, path);
    total += co_await std::move(measuring);
  }
  send_transfer_event(args->channel, true, total);
  auto handle = new_transfer_handle(args->channel);
  Registered registered(transfers(call), args->transfer_id, handle);
  auto downloading =
      files::download_items(*connected->session, handle, connected->server.username,
                            std::move(args->paths), std::filesystem::path(args->dir), args->sudo);
  auto downloaded = co_await std::move(downloading);
  co_return transfer_reply(downloaded, *handle);
}

// Copies or moves items from one server to another by way of a temporary staging folder on this
// computer. Arguments, both server records and the rules for moves are checked before either
// connection is made, so a request that breaks them costs no network traffic.
runtime::Task<ipc::CommandReply> files_copy_between(ipc::Call& call) {
  auto args = call.args();
  auto from_id = args.text("fromId");
  if (!from_id) co_return std::unexpected(from_id.error());
  files::CopyBetween request;
  auto remote_paths = text_list_arg(args, "remotePaths");
  if (!remote_paths) co_return std::unexpected(remote_paths.error());
  request.remote_paths = std::move(*remote_paths);
  auto from_sudo = args.boolean("fromSudo");
  if (!from_sudo) co_return std::unexpected(from_sudo.error());
  request.from_sudo = *from_sudo;
  auto to_id = args.text("toId");
  if (!to_id) co_return std::unexpected(to_id.error());
  auto to_dir = args.text("toDir");
  if (!to_dir) co_return std::unexpected(to_dir.error());
  request.to_dir = std::move(*to_dir);
  auto to_sudo = args.boolean("toSudo");
  if (!to_sudo) co_return std::unexpected(to_sudo.error());
  request.to_sudo = *to_sudo;
  auto remove = args.boolean("removeOriginals");
  if (!remove) co_return std::unexpected(remove.error());
  request.remove_originals = *remove;
  auto transfer_id = args.text("transferId");
  if (!transfer_id) co_return std::unexpected(transfer_id.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());

  auto from_server = app_state_server_by_id(app_state(call), *from_id);
  if (!from_server) co_return std::unexpected(from_server.error());
  auto to_server = app_state_server_by_id(app_state(call), *to_id);
  if (!to_server) co_return std::unexpected(to_server.error());
  // The move checks apply only when the originals are to be removed. A plain copy leaves its
  // sources in place and skips them.
  if (request.remove_originals) {
    if (auto refused = files::check_move_names(request.remote_paths))
      co_return std::unexpected(*refused);
    // Two library entries can lead to the same account on the same machine, so equal host, port
    // and username count as the same server even when the ids differ. The target folder is checked
    // against the sources only then; on different servers equal paths are different places.
    const bool same_server = *from_id == *to_id || (from_server->host == to_server->host &&
                                                    from_server->port == to_server->port &&
                                                    from_server->username == to_server->username);
    if (same_server) {
      if (auto refused = files::check_move_target(request.remote_paths, request.to_dir))
        co_return std::unexpected(*refused);
    }
  }
  auto connecting_from = connect_server_by_id(call, *from_id);
  auto from = co_await std::move(connecting_from);
  if (!from) co_return std::unexpected(from.error());
  auto connecting_to = connect_server_by_id(call, *to_id);
  auto to = co_await std::move(connecting_to);
  if (!to) co_return std::unexpected(to.error());
  // The user name comes from the connected server's record, so it can be filled in only after the
  // source connection has succeeded.
  request.from_user = from->server.username;

  uint64_t total = 0;
  for (const auto& path : request.remote_paths) {
    auto measuring = files::remote_total_size(*from->session, path);
    total += co_await std::move(measuring);
  }
  // The data passes through staging, once in from the source and once out to the target, so the
  // announced total is doubled: 300 bytes of files are announced as 600.
  send_transfer_event(*channel, true, 2 * total);
  auto handle = new_transfer_handle(*channel);
  Registered registered(transfers(call), *transfer_id, handle);

  auto staging = files::make_copy_staging_in_temp();
  if (!staging) co_return std::unexpected(staging.error());
  auto copying = files::copy_between_servers(*from->session, *to->session, std::move(request),
                                             handle, *staging);
  auto copied = co_await std::move(copying);
  // Staging is deleted whether the copy succeeded or returned an error. The error_code form
  // reports a failed deletion without throwing a filesystem error, so the page still gets the
  // result of the copy itself.
  std::error_code ignored;
  std::filesystem::remove_all(*staging, ignored);
  co_return transfer_reply(copied, *handle);
}

ipc::CommandReply transfer_cancel(ipc::Call& call) {
  auto transfer_id = call.args().text("transferId");
  if (!transfer_id) return std::unexpected(transfer_id.error());
  Transfers& registry = transfers(call);
  // The lock is held while cancelling, so the transfer cannot unregister its handle between the
  // lookup and the call. An id that is unknown or already finished changes nothing and also
  // answers null.
  std::lock_guard guard(registry.mutex);
  if (auto found = registry.handles.find(*transfer_id); found != registry.handles.end())
    found->second->cancel();
  return nullptr;
}

// Returns those of the given names that already exist in the local folder, in the order asked: for
// a.txt and b.txt with only b.txt present, the answer holds b.txt alone.
ipc::CommandReply files_local_conflicts(ipc::Call& call) {
  auto args = call.args();
  auto local_dir = args.text("localDir");
  if (!local_dir) return std::unexpected(local_dir.error());
  auto names = text_list_arg(args, "names");
  if (!names) return std::unexpected(names.error());
  ipc::Json kept = ipc::Json::array();
  for (const auto& name : *names) {
    // With an error_code, exists returns false instead of throwing, so a name that cannot be
    // checked is left out of the answer and the remaining names are still looked at.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(*local_dir) / name, ec)) kept.push_back(name);
  }
  return kept;
}

}  // namespace quarn::app
