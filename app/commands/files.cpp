/*
 * Turns the page's file requests into scripts run on a server and turns their output back into
 * JSON replies. A remote command reads its arguments first, so a malformed call is rejected before
 * any remote work, then runs a script through run_for and passes the printed text to a parser
 * where the reply needs one. A failure at any step ends the command with that step's text as the
 * rejection. Reading a file takes two runs, details first and content second, while saving a local
 * file involves no server at all.
 */
#include "app/commands/files.hpp"

#include "app/commands/library_state.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/files/capabilities.hpp"
#include "core/modules/files/file_ops.hpp"
#include "core/modules/files/listing.hpp"
#include "core/modules/files/local_file.hpp"
#include "core/modules/files/run_script.hpp"
#include "core/modules/files/text_file.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

using Result = std::expected<std::string, std::string>;

// Looks the server up and runs the script on its session.
// Kept alive by the caller: call, id.
runtime::Task<Result> run_for(ipc::Call& call, const std::string& id, std::string script, bool sudo,
                              std::chrono::seconds limit,
                              std::optional<std::string> stdin_bytes = std::nullopt) {
  // The lookup happens on each run, so callers hold only the id and an unknown server is reported
  // here for all of them.
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  auto run = files::run_files_script(session_pool(call), std::move(*server), std::move(script),
                                     sudo, limit, std::move(stdin_bytes));
  co_return co_await std::move(run);
}

// The server, path and sudo flag that most file commands take.
struct PathTarget {
  std::string id;
  std::string path;
  bool sudo = false;
};

// Reads id, path and sudo in that order and stops at the first failure, so the page gets one error
// even when several arguments are bad.
std::expected<PathTarget, std::string> path_target(const ipc::Args& args) {
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto sudo = args.boolean("sudo");
  if (!sudo) return std::unexpected(sudo.error());
  // The check answers a text when it refuses, so a filled value is the failure here, the reverse
  // of the results above. Sitting in the shared reader, it covers listing, reading and writing
  // alike.
  if (auto refused = files::refuse_replaced_name(*path)) return std::unexpected(*refused);
  return PathTarget{std::move(*id), std::move(*path), *sudo};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> text_list_arg(const ipc::Args& args,
                                                                   std::string_view key) {
  using List = std::vector<std::string>;
  return args.record<List>(key, [](const json::Document& v) -> std::expected<List, std::string> {
    List list;
    // The list goes out only after decoding succeeded, so a caller never sees a half-filled one.
    if (auto done = json::decode(v, list); !done)
      return std::unexpected(done.error());
    return list;
  });
}

runtime::Task<ipc::CommandReply> files_list(ipc::Call& call) {
  auto target = path_target(call.args());
  if (!target) co_return std::unexpected(target.error());
  auto run = run_for(call, target->id, files::listing_script(target->path), target->sudo, 30s);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  auto entries = files::parse_listing(*output);
  if (!entries) co_return std::unexpected(entries.error());
  // Starting from an explicit array makes an empty directory answer [] instead of null.
  ipc::Json list = ipc::Json::array();
  for (const auto& entry : *entries) list.push_back(files::to_json(entry));
  co_return list;
}

runtime::Task<ipc::CommandReply> files_capabilities(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // This probe takes no sudo argument and always runs without it.
  auto run = run_for(call, *id, std::string(files::capabilities_script), false, 20s);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return files::to_json(files::parse_capabilities(*output));
}

runtime::Task<ipc::CommandReply> files_op(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto op = args.record<files::FileOp>(
      "op", [](const json::Document& v) { return files::file_op_from_json(v); });
  if (!op) co_return std::unexpected(op.error());
  auto sudo = args.boolean("sudo");
  if (!sudo) co_return std::unexpected(sudo.error());
  // The plan is made before the server is contacted and supplies both the script and the time
  // limit, so each kind of operation can bring its own limit.
  auto planned = files::plan_file_op(*op);
  if (!planned) co_return std::unexpected(planned.error());
  // Only the script member is moved out of the plan; the limit read beside it stays intact.
  auto run = run_for(call, *id, std::move(planned->script), *sudo, planned->limit);
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> file_read(ipc::Call& call) {
  auto target = path_target(call.args());
  if (!target) co_return std::unexpected(target.error());
  // These names refer into target, which lives in the coroutine's frame, so the id that run_for
  // takes by reference stays valid across the awaits.
  const auto& [id, path, sudo] = *target;

  auto stating = run_for(call, id, files::file_stat_script(path), sudo, 20s);
  auto stat_output = co_await std::move(stating);
  if (!stat_output) co_return std::unexpected(stat_output.error());
  auto stat = files::parse_file_stat(*stat_output);
  if (!stat) co_return std::unexpected(std::string("Could not read the file's details."));
  // The size is judged before any content is fetched, so an oversized file costs only the first
  // run. A file of exactly kMaxEditableBytes is still read; one byte more answers without text but
  // with its size and mtime.
  if (stat->size > files::kMaxEditableBytes) {
    files::FileContent content{std::nullopt, stat->size, stat->mtime, false, true};
    co_return files::to_json(content);
  }
  // The content run bypasses run_for because it needs the other runner's output form, so it must
  // look the server up itself.
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  auto reading = files::run_files_script_output(session_pool(call), std::move(*server),
                                                files::file_read_script(path), sudo, 60s);
  auto output = co_await std::move(reading);
  if (!output) co_return std::unexpected(output.error());
  // The details combined with the content are those of the first run, taken before the content was
  // read.
  co_return files::to_json(files::file_content(std::move(*output), *stat));
}

runtime::Task<ipc::CommandReply> file_write(ipc::Call& call) {
  auto args = call.args();
  auto target = path_target(args);
  if (!target) co_return std::unexpected(target.error());
  const auto& [id, path, sudo] = *target;
  auto text = args.text("text");
  if (!text) co_return std::unexpected(text.error());
  auto mtime = args.text("mtime");
  if (!mtime) co_return std::unexpected(mtime.error());

  // Must be taken before the text is moved into the run below. It counts bytes, not characters:
  // "é" in UTF-8 counts as 2. The script and the parser of its answer both receive this number.
  const std::uint64_t byte_count = text->size();
  std::string script = files::file_write_script(path, *mtime, byte_count);
  // The text travels as standard input and not inside the script, so its content needs no shell
  // quoting.
  auto writing = run_for(call, id, std::move(script), sudo, 120s, std::move(*text));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(written.error());
  // A run that succeeded is not enough: its output must also pass this check against the byte
  // count. The token taken from it is the reply.
  auto token = files::parse_saved(*written, byte_count);
  if (!token) co_return std::unexpected(token.error());
  co_return *token;
}

ipc::CommandReply save_text_file(ipc::Call& call) {
  auto args = call.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto text = args.text("text");
  if (!text) return std::unexpected(text.error());
  // The failure names the path in front of the cause, since the lower text alone need not say
  // which file was meant.
  if (auto saved = files::save_local_file(*path, *text); !saved)
    return std::unexpected("Could not save " + *path + ": " + saved.error());
  return nullptr;
}

}  // namespace quarn::app
