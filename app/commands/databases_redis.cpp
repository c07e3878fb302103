// Redis on the server: its figures, a background save waited for, flushing, and the password and
// memory settings applied.
#include "app/commands/databases.hpp"

#include "app/state/services.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/redis_flows.hpp"

namespace quarn::app {

namespace db = databases;

// The figures come back in a type that converts to the reply directly; only the error text has to
// be wrapped in Json.
runtime::Task<ipc::CommandReply> db_redis(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto reading = db::read_redis(db_access(call.app.services), std::move(*id));
  auto info = co_await std::move(reading);
  if (!info) co_return std::unexpected(ipc::Json(info.error()));
  co_return std::move(*info);
}

// The database number may be left out. An absent or null "db" leaves db_number empty, and the flow
// is then called without a number; 3 is passed on as 3.
runtime::Task<ipc::CommandReply> db_redis_flush(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  std::optional<std::uint32_t> db_number;
  auto which = call.args().record<std::optional<std::uint32_t>>(
      "db", [](const json::Document& v) -> std::expected<std::optional<std::uint32_t>, std::string> {
        if (v.is_null()) return std::nullopt;
        // The type is tested before the value is fetched, because fetching a number from a string
        // would throw. The limit keeps the cast below from wrapping: 4294967295 passes, 4294967296
        // is refused, and so are -1 and 1.5, which are not unsigned integers.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
          return std::unexpected("expected a database number");
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
      });
  // An absent key is reported as an error too and is told apart only by its wording. This test
  // depends on the reader's phrase "missing required key": if that text changes, leaving out "db"
  // becomes an error. Other errors end the command, so a malformed number is not taken for an
  // absent one.
  if (which) db_number = *which;
  else if (which.error().find("missing required key") == std::string::npos) co_return std::unexpected(which.error());
  auto flushing = db::flush_redis(db_access(call.app.services), std::move(*id), db_number);
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return std::unexpected(ipc::Json(flushed.error()));
  co_return ipc::Json(nullptr);
}

// Replies with figures in the same way as db_redis, once the awaited save flow has ended.
runtime::Task<ipc::CommandReply> db_redis_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto saving = db::save_redis(db_access(call.app.services), std::move(*id));
  auto info = co_await std::move(saving);
  if (!info) co_return std::unexpected(ipc::Json(info.error()));
  co_return std::move(*info);
}

runtime::Task<ipc::CommandReply> db_redis_apply(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto change = call.args().record<db::RedisPasswordChange>(
      "password", [](const json::Document& v) { return db::decode_redis_password_change(v); });
  if (!change) co_return std::unexpected(change.error());
  // Two layers: the outer result fails when the argument cannot be read, the inner optional is
  // empty when it was not given. The test covers only the outer one, so a missing maxMemory or
  // policy reaches the flow as an empty optional.
  auto max_memory = call.args().optional_text("maxMemory");
  if (!max_memory) co_return std::unexpected(max_memory.error());
  auto policy = call.args().optional_text("policy");
  if (!policy) co_return std::unexpected(policy.error());
  auto applying = db::apply_redis_settings(db_access(call.app.services), std::move(*id),
                                           std::move(*change), std::move(*max_memory),
                                           std::move(*policy));
  auto applied = co_await std::move(applying);
  if (!applied) co_return std::unexpected(ipc::Json(applied.error()));
  co_return ipc::Json(nullptr);
}

}  // namespace quarn::app
