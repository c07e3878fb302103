#pragma once
// Console sessions: per editor tab one engine client (the MySQL or MariaDB client, psql or
// sqlite3) kept open on the server as a long-lived exec, fed one piece of SQL at a time followed
// by an end marker and read back until the marker returns, so that transactions, USE and
// temporary tables carry over from one run to the next.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/live/replies.hpp"
#include "core/modules/dbclient/run_reply.hpp"
#include "core/modules/dbclient/statements.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/long_exec.hpp"

namespace quarn::dbclient {

using runtime::Task;

struct LiveSession {
  DbEngine engine = DbEngine::mysql;
  std::string database;  // as asked when the session started; a USE inside it does not change it
  std::string token;     // the psql markers' id and the base of every end marker
  ssh::LongExec exec;
  std::shared_ptr<ssh::OutputBuffer> output = std::make_shared<ssh::OutputBuffer>();
  std::mutex counter_mutex;
  std::uint64_t statement_counter = 0;
  std::mutex total_mutex;
  std::int64_t sqlite_total = 0;
  // Set when the program ends the session: the client's answer to a statement it cancels on the
  // way out (the stop's INT) is not the statement's reply.
  std::atomic<bool> closing{false};
};

// How the end of a tab's session reaches the front end: the tab, whether a transaction was open,
// and the client's last error output.
using SessionEndReport = std::function<void(const std::string& tab, bool had_transaction, const std::string& reason)>;

struct SessionEntry {
  std::string connection_id;
  std::shared_ptr<LiveSession> session;  // none while the tab's session is being started
  bool in_transaction = false;
};

// The sessions of all tabs. `mutex` is held to look an entry up, insert or remove it, never across
// a remote call; each tab has a run lock of its own (present while a run holds or waits for it),
// so a long statement in one tab holds back neither another tab nor the ending of its own session.
struct SessionTable {
  std::mutex mutex;
  std::map<std::string, SessionEntry> entries;
  std::map<std::string, std::shared_ptr<ssh::AsyncMutex>> run_locks;
};

struct RunPiece {
  std::string text;
  std::vector<SqlStatement> statements;
};
// One piece per statement, or the whole text as one piece when it holds a DELIMITER command or,
// on SQLite, a trigger or a dot command.
std::vector<RunPiece> session_pieces(std::string_view sql, DbEngine engine);

// The text written for one piece and the completion that ends its reply (second part empty for
// psql), for the piece's end marker.
struct PieceFrame {
  std::string written;
  std::string completion;
  std::string completion_tail;
};
PieceFrame piece_frame(DbEngine engine, std::string_view marker, std::string_view prefix, std::string_view text);

bool live_session_exited(LiveSession& session);
// None when the client has ended (or writing to it failed) before the piece's reply came back.
Task<std::optional<LiveReply>> live_session_run_piece(std::shared_ptr<LiveSession> session, std::string prefix,
                                                      std::string text);
// End of file, then close; failures are ignored. The exec's end notice reports the end.
Task<void> dbclient_live_session_close(std::shared_ptr<LiveSession> session);

// Starts a tab's client and runs its start-up piece; the failure text is whole ("Could not start
// a session: ...").
Task<std::expected<std::shared_ptr<LiveSession>, std::string>> start_live_session(DbTarget target,
                                                                                  std::string database,
                                                                                  std::string tab,
                                                                                  SessionEndReport report);

// Runs `sql` in the tab's session, reusing it when it is still open, of the same connection and
// of the same database (or in a transaction, or on SQLite), starting one otherwise. The reply's
// history is left for the caller, which records the text.
Task<std::expected<RunReply, std::string>> live_session_run(SessionTable& table, DbTarget target,
                                                            SessionEndReport report, std::string tab,
                                                            std::string sql, std::string database);

// Removes the tab's entry and closes its client at once, also while a statement runs in it.
Task<void> end_tab_session(SessionTable& table, std::string tab);
// The same for every tab whose session belongs to the connection.
Task<void> end_connection_sessions(SessionTable& table, std::string connection_id);
// The same for the sessions of any of the connections, or of every tab when none are named (a
// disconnect, the program's quit): all are closed at once, and their running statements answer
// once the clients are gone.
Task<void> end_sessions_of(SessionTable& table, std::optional<std::set<std::string>> connection_ids);

}  // namespace quarn::dbclient
