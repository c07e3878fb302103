/*
 * Writes the reply into one string as a JSON object with a fixed key order, moving the result and
 * the history out of the reply on the way.
 */
#include "core/modules/dbclient/run_reply.hpp"

namespace quarn::dbclient {

json::Text run_reply_text(RunReply&& reply) {
  json::Text out;
  out.text = R"({"result":)";
  append_query_result_text(out.text, std::move(reply.result));
  out.text += R"(,"history":)";
  json::append_value(out.text, json::Document(std::move(reply.history)));
  out.text += R"(,"touchesSchema":)";
  out.text += reply.touches_schema ? "true" : "false";
  out.text += R"(,"inTransaction":)";
  out.text += reply.in_transaction ? "true" : "false";
  out.text += R"(,"sessionOpen":)";
  out.text += reply.session_open ? "true" : "false";
  out.text += R"(,"sessionDatabase":)";
  // Written as a JSON string because a database name may hold quotes or backslashes.
  json::append_string(out.text, reply.session_database);
  out.text += '}';
  return out;
}

}  // namespace quarn::dbclient
