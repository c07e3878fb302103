// Service control of a detected engine: the action, and the restart watched until the engine
// stays up.
#include "app/commands/databases.hpp"

#include "app/state/services.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/service_flows.hpp"

namespace quarn::app {

namespace db = databases;

// The action is decoded to a typed value, so a name the decoder does not know is refused before
// the flow runs. The flow's result is returned to the caller.
runtime::Task<ipc::CommandReply> db_service(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto action = call.args().record<db::EngineServiceAction>(
      "action", [](const json::Document& v) { return db::decode_service_action(v); });
  if (!action) co_return std::unexpected(action.error());
  auto acting = db::run_engine_service_action(db_access(call.app.services), std::move(*id),
                                              *engine, *action);
  auto done = co_await std::move(acting);
  if (!done) co_return std::unexpected(ipc::Json(done.error()));
  co_return ipc::Json(std::move(*done));
}

// Takes no action, since the restart is implied. The reply is held back until the awaited flow has
// finished watching, so null means it reported the engine verified, and an error carries the
// flow's own text.
runtime::Task<ipc::CommandReply> db_restart_verify(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  // Engine is copied by the dereference while the id is moved, so only the id is unusable after
  // this call.
  auto restarting = db::restart_engine_verified(db_access(call.app.services), std::move(*id),
                                                *engine);
  auto verified = co_await std::move(restarting);
  if (!verified) co_return std::unexpected(ipc::Json(verified.error()));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
