#pragma once
// The answer of a console run, one-shot or in a tab's session: the result, the connection's
// history after the run and the state of the tab's session.
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {

struct RunReply {
  QueryResult result;
  std::vector<std::string> history;
  bool touches_schema = false;
  bool in_transaction = false;
  bool session_open = false;
  std::string session_database;
};

// The JSON text of the answer: keys result (written by append_query_result_text), history,
// touchesSchema, inTransaction, sessionOpen, sessionDatabase; the result's cells are freed as they
// are written.
json::Text run_reply_text(RunReply&& reply);

}  // namespace quarn::dbclient
