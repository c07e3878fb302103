#pragma once
// The one prologue of the database client's commands that reach a connection: the connection id
// turned into its target (the connection, its server's session and its saved password), and an
// operation run on that target.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/ipc/command.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::app {

// The failure is the command's rejection, the lookup's text.
// Kept alive by the caller: call.
runtime::Task<std::expected<dbclient::DbTarget, ipc::Json>> dbc_target(ipc::Call& call, std::string id);

// The connection's target, then `run` on it (an operation answering a value or a failure text);
// the lookup's or the operation's failure text is the rejection, else `encode` of the value.
// Kept alive by the caller: call.
template <class Run, class Encode>
runtime::Task<ipc::CommandReply> dbc_on_target(ipc::Call& call, std::string id, Run run, Encode encode) {
  auto looking = dbc_target(call, std::move(id));
  auto target = co_await std::move(looking);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto operation = run(std::move(*target));
  auto result = co_await std::move(operation);
  if (!result) co_return std::unexpected(ipc::Json(std::move(result.error())));
  if constexpr (std::is_void_v<typename decltype(result)::value_type>)
    co_return ipc::Json(nullptr);
  else
    co_return encode(std::move(*result));
}

}  // namespace quarn::app
