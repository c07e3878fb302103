/*
 * Carries the Redis console and key browser from command arguments to the Redis operations and
 * back to JSON. Most commands have one shape: read the arguments, then let dbc_on_target find the
 * connection, run a lambda on it and encode the value, with any failure text as the rejection. The
 * console run does these steps by hand because it also records the history, and the line check
 * needs no connection at all. The database number comes with each request that reaches a server,
 * so no selected database is remembered here.
 */
#include "app/commands/dbclient_redis.hpp"

#include "app/commands/dbclient_args.hpp"
#include "app/commands/dbclient_target.hpp"
#include "app/state/db_client.hpp"
#include "app/state/services.hpp"
#include "core/modules/dbclient/redis/browser.hpp"
#include "core/modules/dbclient/redis/console.hpp"
#include "core/text/utf8.hpp"

namespace quarn::app {

namespace dbc = dbclient;

namespace {

ipc::CommandReply failed(const std::string& text) { return std::unexpected(ipc::Json(text)); }

// Stands in as the encoder of operations that yield no value. dbc_on_target then answers null and
// drops the encode call at compile time, which is why a lambda without parameters fits; with an
// operation that does yield a value it would not compile.
constexpr auto no_value = [] {};

}  // namespace

// Judges a line without running it. Surrounding white space is trimmed first, so it does not reach
// the guard.
ipc::CommandReply dbc_redis_check(ipc::Call& call) {
  auto line = call.args().text("line");
  if (!line) return std::unexpected(line.error());
  return dbc::redis_command_check_to_json(dbc::redis_command_guard(text::trim_unicode(*line)));
}

runtime::Task<ipc::CommandReply> dbc_redis_console(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto typed = call.args().text("line");
  if (!typed) co_return std::unexpected(typed.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  // A line refused here is rejected before the connection is looked up and leaves no history. From
  // here on the accepted line, not the typed text, is both run and recorded.
  auto line = dbc::redis_console_line(*typed);
  if (!line) co_return failed(line.error());
  auto lookup = dbc_target(call, *id);
  const auto target = co_await std::move(lookup);
  if (!target) co_return std::unexpected(target.error());
  auto run = dbc::redis_console_run(*target, *line, *dbn);
  // The entry carries no separate failure branch: whatever the run produced is recorded and sent
  // as a normal answer.
  const dbc::RedisConsoleEntry entry = co_await std::move(run);
  record_query_history(call.app.services.db_client, *id, *line);
  co_return dbc::redis_console_entry_to_json(entry);
}

runtime::Task<ipc::CommandReply> dbc_redis_exec(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto commands = dbc_arg<std::vector<dbc::RedisCommand>>(call, "commands");
  if (!commands) co_return std::unexpected(commands.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  // The lambda refers to locals of this coroutine, which stay alive because the frame is suspended
  // in the await below until the answer is there. Moving the commands out is fine as dbc_on_target
  // calls it once.
  auto answer = dbc_on_target(
      call, *id,
      [&](const dbc::DbTarget& target) {
        return dbc::redis_run_commands(target, std::move(*commands), std::chrono::seconds(30), *dbn);
      },
      [](const std::vector<dbc::RedisReply>& replies) {
        // Starting from an explicit array makes an empty list of replies encode as [] and not as
        // null. The replies keep their order, so three of them give an array of three.
        ipc::Json out = ipc::Json::array();
        for (const auto& reply : replies) out.push_back(dbc::redis_reply_to_json(reply));
        return out;
      });
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_redis_info(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  // The encoder is the conversion function itself, since the value needs no further work.
  auto answer = dbc_on_target(
      call, *id, [&](const dbc::DbTarget& target) { return dbc::redis_info(target, *dbn); },
      dbc::redis_info_to_json);
  co_return co_await std::move(answer);
}

// The cursor is passed as text. Redis cursors are unsigned 64-bit numbers, and text keeps every
// digit even where a front end holds numbers as doubles, which are exact only up to 2^53.
runtime::Task<ipc::CommandReply> dbc_redis_scan(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto cursor = call.args().text("cursor");
  if (!cursor) co_return std::unexpected(cursor.error());
  auto pattern = call.args().text("pattern");
  if (!pattern) co_return std::unexpected(pattern.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  auto answer = dbc_on_target(
      call, *id,
      [&](const dbc::DbTarget& target) { return dbc::redis_scan(target, std::move(*cursor), std::move(*pattern), *dbn); },
      dbc::redis_scan_page_to_json);
  co_return co_await std::move(answer);
}

runtime::Task<ipc::CommandReply> dbc_redis_value(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto key = call.args().text("key");
  if (!key) co_return std::unexpected(key.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  auto answer = dbc_on_target(
      call, *id, [&](const dbc::DbTarget& target) { return dbc::redis_value(target, std::move(*key), *dbn); },
      dbc::redis_key_value_to_json);
  co_return co_await std::move(answer);
}

// The ttl is read as a signed number, so a negative one passes the argument check and its meaning
// is left to redis_set_string.
runtime::Task<ipc::CommandReply> dbc_redis_set_string(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto key = call.args().text("key");
  if (!key) co_return std::unexpected(key.error());
  auto value = call.args().text("value");
  if (!value) co_return std::unexpected(value.error());
  auto ttl = call.args().i64("ttl");
  if (!ttl) co_return std::unexpected(ttl.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  auto answer = dbc_on_target(
      call, *id,
      [&](const dbc::DbTarget& target) {
        return dbc::redis_set_string(target, std::move(*key), std::move(*value), *ttl, *dbn);
      },
      no_value);
  co_return co_await std::move(answer);
}

// Takes the same batch as dbc_redis_exec, but the replies are not sent back: the caller learns
// only null for success or the failure text.
runtime::Task<ipc::CommandReply> dbc_redis_mutate(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto commands = dbc_arg<std::vector<dbc::RedisCommand>>(call, "commands");
  if (!commands) co_return std::unexpected(commands.error());
  auto dbn = call.args().u32("dbn");
  if (!dbn) co_return std::unexpected(dbn.error());
  auto answer = dbc_on_target(
      call, *id,
      [&](const dbc::DbTarget& target) { return dbc::redis_run_checked(target, std::move(*commands), *dbn); },
      no_value);
  co_return co_await std::move(answer);
}

}  // namespace quarn::app
