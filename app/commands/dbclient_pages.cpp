/*
 * Serves the rows of a table on a saved connection, either as one page in the reply or as an
 * export to a path. Both commands read their arguments first, then turn the connection id into a
 * target, and only then run SQL, so a bad argument is answered before the connection is looked up.
 * The first failure on that way ends the command and becomes its rejection.
 */
#include "app/commands/dbclient_pages.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "app/commands/dbclient_args.hpp"
#include "app/commands/dbclient_target.hpp"
#include "core/modules/dbclient/backend/row_export.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/page_query.hpp"

namespace quarn::app {

namespace dbc = dbclient;
using std::chrono::seconds;

namespace {

// Kept alive by the caller: target.
runtime::Task<dbc::QueryResult> run_sql(const dbc::DbTarget& target, std::string sql, std::string database,
                                        seconds limit) {
  auto run = dbc::dbclient_backend_run_sql(target, std::move(sql), std::move(database), std::nullopt, limit);
  co_return co_await std::move(run);
}

}  // namespace

runtime::Task<ipc::CommandReply> dbc_page(ipc::Call& call) {
  using namespace asio::experimental::awaitable_operators;
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto query = dbc_arg<dbc::PageQuery>(call, "query");
  if (!query) co_return std::unexpected(query.error());
  auto count = call.args().boolean("count");
  if (!count) co_return std::unexpected(count.error());
  auto resolving = dbc_target(call, *id);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(target.error());
  const auto sql = dbc::page_sql(target->connection.engine, *query);
  const std::string database = query->table.database;
  dbc::QueryResult page;
  std::optional<std::int64_t> total;
  // The total costs a second statement, so it is fetched only on request; otherwise total stays
  // empty.
  if (*count) {
    // The && operator of asio runs both statements at once and resumes when both are done, so the
    // two limits of 60 seconds overlap instead of adding up. Both refer to the same target, which
    // this coroutine's frame holds until then.
    auto both = run_sql(*target, sql.page, database, seconds(60)) && run_sql(*target, sql.count, database, seconds(60));
    auto [page_result, count_result] = co_await std::move(both);
    page = std::move(page_result);
    total = dbc::count_total(count_result);
  } else {
    auto running = run_sql(*target, sql.page, database, seconds(60));
    page = co_await std::move(running);
  }
  // A statement's error is not checked here: the page goes under "result" whatever it holds, and
  // the command still answers normally.
  json::Text answer;
  answer.text = R"({"sql":)";
  json::append_string(answer.text, sql.page);
  answer.text += R"(,"result":)";
  dbc::append_query_result_text(answer.text, std::move(page));
  answer.text += R"(,"total":)";
  // A total of 250 gives "total":250, and an empty one gives "total":null, so the field is present
  // in both cases.
  answer.text += total ? std::to_string(*total) : "null";
  answer.text += '}';
  co_return answer;
}

runtime::Task<ipc::CommandReply> dbc_export_rows(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto query = dbc_arg<dbc::PageQuery>(call, "query");
  if (!query) co_return std::unexpected(query.error());
  auto as_sql = call.args().boolean("sql");
  if (!as_sql) co_return std::unexpected(as_sql.error());
  auto path = call.args().text("path");
  if (!path) co_return std::unexpected(path.error());
  auto resolving = dbc_target(call, *id);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(target.error());
  // The export takes the same kind of query as dbc_page but builds its SQL itself.
  auto exporting = dbc::dbclient_export_rows(*target, *query, *as_sql, *path);
  auto exported = co_await std::move(exporting);
  if (!exported) co_return std::unexpected(ipc::Json(std::move(exported.error())));
  co_return ipc::Json(*exported);
}

}  // namespace quarn::app
