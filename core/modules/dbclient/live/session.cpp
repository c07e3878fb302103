/*
 * Runs SQL in a database client that stays open on the server for each tab. live_session_run
 * queues runs of the same tab on a run lock, reuses or starts the tab's client, splits the text
 * into pieces and sends them one at a time. live_session_run_piece writes a piece framed with a
 * fresh marker, searches the shared output buffer until that marker returns and hands the bytes to
 * the engine's reader. The table's mutex guards the entries and is released before each wait, so
 * the end functions can remove an entry and close its client during a run.
 */
#include "core/modules/dbclient/live/session.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>

#include "core/runtime/channel_send.hpp"

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/backend/psql_streaming.hpp"
#include "core/modules/dbclient/backend/runner.hpp"
#include "core/modules/dbclient/live/transaction.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;

namespace {

// Bounds a single wait, not a statement: after it the loop in live_session_run_piece searches
// again and waits anew, so a long statement may take many rounds.
constexpr auto wake_limit = std::chrono::seconds(5);

// What standard error gained since `before` (the whole text when its bound dropped the start).
std::string new_error_text(const std::string& before, const std::string& now) {
  if (now == before) return {};
  // With "abc" before and "abc def" now the result is "def". When the old text is no longer the
  // start of the new one, the two can't be told apart, so everything is returned.
  return now.starts_with(before) ? std::string(text::trim_unicode(std::string_view(now).substr(before.size()))) : now;
}

std::string start_failure(std::string_view reason) { return fill("Could not start a session: {}", reason); }

std::string ended_error(LiveSession& session) {
  const std::string errors = ssh::long_exec_collected_text(session.exec);
  // Brings its own punctuation, since the templates below have none after "ended": without error
  // text the message begins "The session ended. The server".
  const std::string said = errors.empty() ? std::string(".") : ": " + errors;
  // Only a client that is gone has let go of its transaction.
  if (session.exec.end && session.exec.end->left_running())
    return fill("The session ended{} Its client could not be confirmed stopped on the server: its statement may "
                "still be running there, and an open transaction is rolled back only when it ends.",
                said);
  return fill("The session ended{} The server rolled back any open transaction.", said);
}

// Releases a tab's run lock when the run is done, and forgets the lock once nobody waits for it.
struct RunLockHold {
  SessionTable& table;
  std::string tab;
  std::shared_ptr<ssh::AsyncMutex> lock;
  // Takes over a lock that is already held; constructing this does not lock it.
  RunLockHold(SessionTable& t, std::string name, std::shared_ptr<ssh::AsyncMutex> held)
      : table(t), tab(std::move(name)), lock(std::move(held)) {}
  // A copy would unlock the same mutex a second time.
  RunLockHold(const RunLockHold&) = delete;
  RunLockHold& operator=(const RunLockHold&) = delete;
  // Runs on each way out of live_session_run once the lock is held, the early returns after a
  // failed start included.
  ~RunLockHold() {
    lock->unlock();
    std::lock_guard guard(table.mutex);
    auto it = table.run_locks.find(tab);
    if (it != table.run_locks.end() && it->second == lock && lock.use_count() == 2) table.run_locks.erase(it);
  }
};

// A countdown shared by the closes of one close_all call. The channel has room for one message, so
// the last close can leave its signal even before close_all has begun to wait.
struct Closings {
  explicit Closings(std::size_t count) : left(count), done(runtime::io().get_executor(), 1) {}
  std::atomic<std::size_t> left;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> done;
};

Task<void> close_one(std::shared_ptr<LiveSession> session, std::shared_ptr<Closings> closings) {
  auto closing = dbclient_live_session_close(std::move(session));
  co_await std::move(closing);
  // The decrement is atomic, so exactly one close sees zero: with three sessions the values are 2,
  // 1 and 0, and the one that gets 0 sends.
  if (--closings->left == 0) runtime::send_to_channel(closings->done, 0);
}

// All at once: each close may wait on its client and its stop for seconds.
Task<void> close_all(std::vector<std::shared_ptr<LiveSession>> sessions) {
  // With no sessions nobody would ever send the signal, and the wait below would not return.
  if (sessions.empty()) co_return;
  auto closings = std::make_shared<Closings>(sessions.size());
  // The closes run detached, so they share ownership of the countdown rather than refer to a local
  // of this coroutine.
  for (auto& session : sessions) asio::co_spawn(runtime::io(), close_one(session, closings), asio::detached);
  co_await closings->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

std::vector<RunPiece> session_pieces(std::string_view sql, DbEngine engine) {
  auto statements = split_sql_statements(sql, engine);
  std::vector<RunPiece> pieces;
  // Text without statements gives no pieces, and live_session_run then sends nothing after it has
  // its session.
  if (statements.empty()) return pieces;
  bool whole = engine == DbEngine::sqlite && !statements_splittable(statements);
  for (const auto& statement : statements) whole = whole || statement.normalized.starts_with("DELIMITER");
  if (whole) {
    // The statements go along even though the text is sent in one go, because the transaction
    // tracking in live_session_run reads them one by one.
    pieces.push_back(RunPiece{std::string(sql), std::move(statements)});
    return pieces;
  }
  for (auto& statement : statements) {
    // The text is taken from the statement before the next line moves the statement away.
    std::string text = engine == DbEngine::postgres ? psql_streamed_statement(statement) : statement.text;
    pieces.push_back(RunPiece{std::move(text), {std::move(statement)}});
  }
  return pieces;
}

PieceFrame piece_frame(DbEngine engine, std::string_view marker, std::string_view prefix, std::string_view text) {
  PieceFrame frame;
  // The line feed before the semicolon matters: if the text ends in a line comment, as in "SELECT
  // 1 -- one", a semicolon on the same line would be part of the comment and the statement would
  // stay open.
  frame.written = fill("{}{}\n;\n", prefix, text);
  switch (engine) {
    case DbEngine::mysql:
      // ROW_COUNT() describes the statement just before it, so nothing may be put between the
      // piece and this SELECT.
      frame.written += fill("SELECT ROW_COUNT() AS `__qn_affected`, '{}' AS `__qn_mark`;\n", marker);
      // The client's XML also repeats the statement's text, where the marker stands in quotes. The
      // leading ">" and the closing tag make the search match the result cell instead of that
      // copy.
      frame.completion = fill(">{}</field>", marker);
      frame.completion_tail = "</resultset>\n";
      break;
    case DbEngine::postgres:
      // These are psql commands, not SQL, so printing :ERROR and :LAST_ERROR_MESSAGE does not
      // change them. The line with B opens the status part, and the line with E comes last because
      // it ends the reply.
      frame.written += fill("{}\\echo B{} :ERROR\n\\echo :LAST_ERROR_MESSAGE\n\\echo E{}\n", psql_cursor_back(),
                            marker, marker);
      // The line feed belongs to the match: without it marker M1 would also be found at the start
      // of M12.
      frame.completion = fill("E{}\n", marker);
      break;
    default:
      // Headers are off for this row because the column's name would repeat the expression, marker
      // included, and could be taken for the completion. They are switched on again for the next
      // piece.
      frame.written += fill(".headers off\nSELECT '{} '||total_changes();\n.headers on\n", marker);
      frame.completion = fill("'{} ", marker);
      // The change total stands behind the completion text, so the reply has to reach to the end
      // of that line to hold the whole number.
      frame.completion_tail = "\n";
      break;
  }
  return frame;
}

bool live_session_exited(LiveSession& session) { return session.output->ended(); }

Task<std::optional<LiveReply>> live_session_run_piece(std::shared_ptr<LiveSession> session, std::string prefix,
                                                      std::string text) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(session->counter_mutex);
    // Each piece gets its own number, so output left from an earlier piece can't complete this
    // one: token "abc" and the fourth piece give "QNabcM4".
    number = ++session->statement_counter;
  }
  const std::string marker = fill("QN{}M{}", session->token, number);
  if (live_session_exited(*session)) co_return std::nullopt;
  PieceFrame frame = piece_frame(session->engine, marker, prefix, text);
  // Read before the piece is written; taken later, it could already hold the piece's own error,
  // which would then not count as new.
  const std::string errors_before = ssh::long_exec_collected_text(session->exec);
  auto writing = ssh::long_exec_write_input(session->exec, std::move(frame.written));
  if (!co_await std::move(writing)) co_return std::nullopt;
  std::string reply;
  while (true) {
    // Subscribed before the search, so that output arriving in between still wakes this run.
    auto waiting = session->output->wait(wake_limit);
    auto cut = session->output->cut_through(frame.completion, frame.completion_tail);
    // A session that the program ends answers once its client is gone (or could not be confirmed
    // gone), not while the stop still works on it.
    if (session->closing.load()) {
      if (cut.ended) co_return std::nullopt;
      co_await std::move(waiting);
      continue;
    }
    // Looked at before the end of the output, so a reply that came back whole just before the
    // client exited is still returned.
    if (cut.bytes) {
      reply = text::lossy_utf8_text(*cut.bytes);
      break;
    }
    // The reply went past the buffer's bound: the rows that fit, and the client is ended.
    if (cut.over) {
      LiveReply fitting =
          parse_cut_live_reply(session->engine, session->output->take(), session->token, session->output->bound());
      auto closing = dbclient_live_session_close(session);
      co_await std::move(closing);
      co_return fitting;
    }
    if (cut.ended) co_return std::nullopt;
    co_await std::move(waiting);
  }
  switch (session->engine) {
    case DbEngine::mysql: co_return parse_live_mysql_reply(reply);
    case DbEngine::postgres: {
      LiveReply parsed = parse_live_psql_reply(reply, marker, session->token);
      if (parsed.error && *parsed.error == kPsqlOwnFailure) {
        // A failure of psql itself (its result too large for its memory bound) has no server
        // message: its words are on standard error, which may reach us just after the reply.
        std::string said;
        // Twenty looks with pauses of 50 ms make about one second at most. If nothing shows up by
        // then, the general failure text stays.
        for (int look = 0; look < 20; ++look) {
          said = new_error_text(errors_before, ssh::long_exec_collected_text(session->exec));
          if (!said.empty()) break;
          auto pause = runtime::sleep_for(std::chrono::milliseconds(50));
          co_await std::move(pause);
        }
        if (!said.empty()) parsed.error = said;
        if (auto note = psql_memory_note(said)) parsed.messages.push_back(std::move(*note));
      }
      co_return parsed;
    }
    default: {
      // total_changes() counts over the whole connection, so each total is kept as the base for
      // the next piece: 12 before and 15 after mean three changes. The lock spans both the read
      // and the update.
      std::lock_guard lock(session->total_mutex);
      auto parsed = parse_live_sqlite_reply(reply, marker, session->sqlite_total);
      session->sqlite_total = parsed.total;
      co_return std::move(parsed.reply);
    }
  }
}

Task<void> dbclient_live_session_close(std::shared_ptr<LiveSession> session) {
  // Set before the wake-up, so that a run woken by it sees the flag instead of going back to sleep
  // for up to wake_limit.
  session->closing.store(true);
  session->output->notify_all();
  auto closing = ssh::long_exec_close(session->exec);
  co_await std::move(closing);
}

Task<std::expected<std::shared_ptr<LiveSession>, std::string>> start_live_session(DbTarget target,
                                                                                  std::string database,
                                                                                  std::string tab,
                                                                                  SessionEndReport report) {
  const auto& c = target.connection;
  if (c.engine == DbEngine::redis)
    co_return std::unexpected(start_failure(fill("Sessions are not available for {}.", db_engine_label(c.engine))));
  if (auto refused = invocation_refusal(target)) co_return std::unexpected(start_failure(*refused));
  auto session = std::make_shared<LiveSession>();
  session->engine = c.engine;
  session->database = database;
  // Needed before the command is built: psql's flags carry it, and the end markers are made from
  // it.
  session->token = new_run_id();
  CliInvocation invocation;
  std::string prefix;
  switch (c.engine) {
    case DbEngine::mysql:
      // --force keeps the client running after a failed statement, so the marker's SELECT still
      // runs. Standard error is joined to the output, which puts errors into the reply itself.
      invocation = mysql_invocation(target, database.empty() ? std::nullopt : std::optional<std::string>(database),
                                    "--xml --force --unbuffered --quick", " 2>&1", true);
      // Sent once with the start-up piece and valid for the rest of the session.
      prefix = "SET SESSION sql_select_limit=1001;\n";
      break;
    case DbEngine::postgres:
      invocation =
          psql_console_invocation(target, psql_flags(c.database, std::optional<std::string>(database), session->token, false));
      break;
    default:
      invocation = sqlite_invocation(target, "-batch", " 2>&1", "");
      // Dot commands end at the line feed, so each has its own line. The timeout lets a statement
      // wait up to 5000 ms for a locked database before it fails.
      prefix = ".headers on\n.mode quote\n.timeout 5000\n";
      break;
  }
  // Holds copies of the report and the tab because it runs after this function has returned. It
  // knows neither transaction state nor error text; live_session_run reports those when it finds
  // the client gone.
  ssh::UniqueFunction<void()> on_end = [report, tab] {
    if (report) report(tab, false, "");
  };
  // Must be in place before the start, as the exec writes to this same buffer.
  session->output = std::make_shared<ssh::OutputBuffer>(kConsoleOutputBound);
  auto starting = ssh::long_exec_start(target.session, std::move(invocation.command), invocation.as_root,
                                       session->output, std::move(on_end));
  auto exec = co_await std::move(starting);
  if (!exec) co_return std::unexpected(start_failure("Could not start the database client."));
  session->exec = std::move(*exec);
  if (!invocation.stdin_text.empty()) {
    auto writing = ssh::long_exec_write_input(session->exec, invocation.stdin_text);
    (void)co_await std::move(writing);
  }
  // A started exec does not yet prove a working login, so a trivial query has to come back first.
  // It also carries the engine's settings, and it uses up piece number 1.
  auto probing = live_session_run_piece(session, prefix, "SELECT 1");
  auto probe = co_await std::move(probing);
  if (probe && !probe->error) co_return session;
  std::string reason;
  if (!probe) {
    const std::string errors = ssh::long_exec_collected_text(session->exec);
    reason = explain_sudo_failure(errors.empty() ? "The database client exited." : errors, invocation.as_root);
  } else {
    reason = *probe->error;
  }
  // The session is not in the table yet, so nobody else would close a client that is still running
  // after a failed probe.
  auto closing = dbclient_live_session_close(session);
  co_await std::move(closing);
  co_return std::unexpected(start_failure(reason));
}

Task<std::expected<RunReply, std::string>> live_session_run(SessionTable& table, DbTarget target,
                                                            SessionEndReport report, std::string tab,
                                                            std::string sql, std::string database) {
  const std::string id = target.connection.id;
  const DbEngine engine = target.connection.engine;
  std::shared_ptr<ssh::AsyncMutex> run_lock;
  {
    std::lock_guard guard(table.mutex);
    auto& slot = table.run_locks[tab];
    if (!slot) slot = std::make_shared<ssh::AsyncMutex>();
    run_lock = slot;
  }
  // Waited for without the table's mutex; otherwise a queued run would block other tabs and the
  // ending of this one.
  auto locking = run_lock->lock();
  co_await std::move(locking);
  RunLockHold hold(table, tab, run_lock);

  std::shared_ptr<LiveSession> session, replaced;
  bool in_transaction = false;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.entries.find(tab);
    if (it != table.entries.end() && it->second.session) {
      auto& entry = it->second;
      // A tab on "shop" that now asks for "stock" gets a new client, unless a transaction is open:
      // then it stays on "shop", because switching would lose the transaction.
      const bool reuse = !live_session_exited(*entry.session) && entry.connection_id == id &&
                         (entry.session->database == database || entry.in_transaction || engine == DbEngine::sqlite);
      if (reuse) {
        session = entry.session;
        in_transaction = entry.in_transaction;
      } else {
        replaced = entry.session;
        table.entries.erase(it);
      }
    }
    // A placeholder while the client starts: ending the tab or deleting the connection meanwhile
    // removes it, and the new client is then closed at once.
    if (!session) table.entries.insert_or_assign(tab, SessionEntry{id, nullptr, false});
  }
  if (replaced) {
    auto closing = dbclient_live_session_close(replaced);
    co_await std::move(closing);
  }
  RunReply reply;
  if (!session) {
    auto starting = start_live_session(target, database, tab, report);
    auto started = co_await std::move(starting);
    bool still_wanted = false;
    {
      std::lock_guard guard(table.mutex);
      auto it = table.entries.find(tab);
      // The placeholder must still be there and still be empty. If it is gone, the tab or its
      // connection was ended during the start.
      still_wanted = it != table.entries.end() && !it->second.session;
      if (still_wanted && started)
        it->second.session = *started;
      else if (still_wanted)
        table.entries.erase(it);
    }
    if (!started) co_return std::unexpected(started.error());
    if (!still_wanted) {
      auto closing = dbclient_live_session_close(*started);
      co_await std::move(closing);
      reply.result.error = "The session ended. The server rolled back any open transaction.";
      reply.touches_schema = sql_touches_schema(sql, engine);
      reply.session_database = database;
      co_return reply;
    }
    session = *started;
  }

  const auto pieces = session_pieces(sql, engine);
  // Taken once the client is ready, so the start-up is not part of the duration.
  const auto started_at = std::chrono::steady_clock::now();
  QueryResult& result = reply.result;
  std::vector<SqlStatement> ran;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto running = live_session_run_piece(session, "", pieces[i].text);
    auto piece = co_await std::move(running);
    if (!piece) {
      result.error = ended_error(*session);
      break;
    }
    // Added before the error check, so a failed piece counts as run for the transaction tracking,
    // while one whose client ended before replying does not.
    ran.insert(ran.end(), pieces[i].statements.begin(), pieces[i].statements.end());
    for (auto& set : piece->sets) result.sets.push_back(std::move(set));
    // Counts add up over the pieces that report one: 3, none and 2 give 5. If no piece does, the
    // result has no count either.
    if (piece->affected) result.affected = result.affected.value_or(0) + *piece->affected;
    for (auto& message : piece->messages) result.messages.push_back(std::move(message));
    // The client was ended when the reply was cut, so the remaining pieces have nothing to run in.
    if (piece->cut) break;
    if (piece->error) {
      // With five pieces and a failure at index 1 this is 5 - 1 - 1 = 3, the pieces that were not
      // sent.
      const std::size_t after = pieces.size() - i - 1;
      result.error = after == 0 ? *piece->error
                                : fill("{}\n\nThe {} statement{} after it did not run.", *piece->error, after,
                                       after == 1 ? "" : "s");
      break;
    }
  }
  result.duration =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_at).count();

  in_transaction = track_transaction_state(ran, in_transaction, engine != DbEngine::mysql);
  reply.touches_schema = sql_touches_schema(sql, engine);
  // The session's own database, which differs from the requested one when an open transaction kept
  // the old session.
  reply.session_database = session->database;
  reply.in_transaction = in_transaction;
  reply.session_open = true;
  bool report_end = false;
  std::string reason;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.entries.find(tab);
    // The entry may have been removed while the pieces ran, so it is changed only if it still
    // holds this session.
    const bool ours = it != table.entries.end() && it->second.session == session;
    if (ours) it->second.in_transaction = in_transaction;
    if (live_session_exited(*session)) {
      // The entry goes before the end is reported.
      if (ours) table.entries.erase(it);
      report_end = ours;
      reason = ssh::long_exec_collected_text(session->exec);
    }
    if (!ours || report_end) {
      reply.in_transaction = false;
      reply.session_open = false;
    }
  }
  // Called after the mutex is released, so the receiver may use the table. It gets the tracked
  // transaction state, since the reply's flag has just been cleared.
  if (report_end && report) report(tab, in_transaction, reason);
  co_return reply;
}

// Does not take the run lock, so it need not wait for a running statement. If the client is still
// being started, removing the placeholder is enough: live_session_run then closes the new client
// itself.
Task<void> end_tab_session(SessionTable& table, std::string tab) {
  std::vector<std::shared_ptr<LiveSession>> removed;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.entries.find(tab);
    if (it != table.entries.end()) {
      if (it->second.session) removed.push_back(it->second.session);
      table.entries.erase(it);
    }
  }
  auto closing = close_all(std::move(removed));
  co_await std::move(closing);
}

Task<void> end_connection_sessions(SessionTable& table, std::string connection_id) {
  auto ending = end_sessions_of(table, std::set<std::string>{std::move(connection_id)});
  co_await std::move(ending);
}

Task<void> end_sessions_of(SessionTable& table, std::optional<std::set<std::string>> connection_ids) {
  std::vector<std::shared_ptr<LiveSession>> removed;
  {
    std::lock_guard guard(table.mutex);
    for (auto it = table.entries.begin(); it != table.entries.end();) {
      // No set at all selects every session, whereas an empty set selects none.
      if (connection_ids && !connection_ids->contains(it->second.connection_id)) {
        ++it;
        continue;
      }
      if (it->second.session) removed.push_back(it->second.session);
      // erase returns the next entry, so the iterator is advanced by hand only for entries that
      // stay.
      it = table.entries.erase(it);
    }
  }
  auto closing = close_all(std::move(removed));
  co_await std::move(closing);
}

}  // namespace quarn::dbclient
