// Changing a server's firewall: the one change command and the watch that confirms a server-side
// rollback.
#include "app/commands/firewall.hpp"
#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/firewall/change.hpp"
#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::app {

namespace {

// Follows the pool's connect timeout but never goes below 3 seconds: a setting of 0 or 2 gives 3,
// and 10 stays 10.
std::chrono::seconds login_limit(ipc::Call& call) {
  return std::chrono::seconds(std::max<std::uint64_t>(session_pool(call).connect_timeout_secs, 3));
}

}  // namespace

// Checks the id, the operation and the server in turn, then leaves the change itself to
// change_firewall. The context is passed as a named object in this frame, so it stays alive
// through the whole wait.
runtime::Task<ipc::CommandReply> fw_apply(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto op = args.record<firewall::Op>(
      "op", [](const json::Document& v) { return firewall::op_from_json(v); });
  if (!op) co_return std::unexpected(op.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());

  ipc::FrontEnd& front_end = call.app.front_end;
  // The progress callback owns a copy of the id, while the front end is held by reference and must
  // outlive the change.
  const std::string server_id = *id;
  firewall::ApplyContext context{
      session_pool(call), credentials(call), login_limit(call),
      [&front_end, server_id](const std::string& text) {
        // Progress is only informative, so an exception from emit is swallowed here. If it got
        // out, it would break into a firewall change that is already under way.
        try {
          front_end.emit("fw-progress", ipc::Json{{"serverId", server_id}, {"text", text}});
        } catch (...) {
        }
      },
      firewall::probe_details_to(call.app.services.activity, server->name)};
  auto changing = firewall::change_firewall(context, call.app.services.firewall,
                                            std::move(*server), std::move(*op));
  auto outcome = co_await std::move(changing);
  if (!outcome) co_return std::unexpected(ipc::Json(outcome.error()));
  ipc::Json reply = firewall::outcome_to_json(*outcome);
  co_return reply;
}

runtime::Task<ipc::CommandReply> fw_rollback_watch(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto rollback_id = args.text("rollbackId");
  if (!rollback_id) co_return std::unexpected(rollback_id.error());
  auto deadline = args.record<std::uint64_t>(
      "deadline", [](const json::Document& v) -> std::expected<std::uint64_t, std::string> {
        // Accepts unsigned whole numbers only: -5, 1.5 and the text "60" are all refused with the
        // type error.
        if (!v.is_number_unsigned()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected u64");
        return v.get<std::uint64_t>();
      });
  if (!deadline) co_return std::unexpected(deadline.error());
  // The id is checked before the server lookup, so an invalid one never reaches rollback_watch.
  if (!firewall::valid_rollback_id(*rollback_id))
    co_return std::unexpected(ipc::Json("Invalid rollback."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The watch gets an empty progress callback, so it emits no fw-progress events, unlike fw_apply.
  firewall::ApplyContext context{session_pool(call), credentials(call), login_limit(call),
                                 [](const std::string&) {}};
  auto watch = firewall::rollback_watch(context, std::move(*server), std::move(*rollback_id),
                                        *deadline);
  // The watch yields an outcome directly, not an expected value, so there is no error branch:
  // whatever it concludes goes to the page as a normal reply.
  const auto outcome = co_await std::move(watch);
  ipc::Json reply = firewall::outcome_to_json(outcome);
  co_return reply;
}

}  // namespace quarn::app
