#pragma once
// Reading what a console session's client printed for one piece of SQL, up to and including the
// piece's completion text: result sets, affected rows, message lines and the piece's error. The
// three clients are started differently (the MySQL client prints XML with its errors mixed in,
// psql keeps its errors on standard error, sqlite3 prints quote mode with its errors mixed in),
// so each has its own reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::dbclient {

struct LiveReply {
  std::optional<std::int64_t> affected;
  std::vector<ResultSet> sets;
  std::vector<std::string> messages;
  std::optional<std::string> error;
  bool cut = false;  // cut at the output's bound; the session was ended
};

// The lines that begin with "ERROR ", each without its first " at line N" (the client's own line
// count, which means nothing to the user).
std::vector<std::string> mysql_error_lines(std::string_view reply);
LiveReply parse_live_mysql_reply(std::string_view reply);
// The error of a statement that psql itself failed, with no message from the server.
inline constexpr std::string_view kPsqlOwnFailure = "ERROR:  the statement failed";
LiveReply parse_live_psql_reply(std::string_view reply, std::string_view marker, std::string_view token);

struct SqliteLiveReply {
  LiveReply reply;
  std::int64_t total = 0;  // the connection's change total after the piece
};
SqliteLiveReply parse_live_sqlite_reply(std::string_view reply, std::string_view marker, std::int64_t previous_total);

// A reply that went past the bound before its completion came: the rows read up to the last whole
// one, the cut's message and the session's end (its client is ended).
LiveReply parse_cut_live_reply(DbEngine engine, std::string_view reply, std::string_view token,
                               ssh::OutputBound bound);

}  // namespace quarn::dbclient
