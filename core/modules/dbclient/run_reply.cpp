#include "core/modules/dbclient/run_reply.hpp"

namespace quarn::dbclient {

json::Document run_reply_to_json(RunReply&& reply) {
  json::Document out = json::Document::object();
  out["result"] = query_result_to_json(std::move(reply.result));
  out["history"] = reply.history;
  out["touchesSchema"] = reply.touches_schema;
  out["inTransaction"] = reply.in_transaction;
  out["sessionOpen"] = reply.session_open;
  out["sessionDatabase"] = reply.session_database;
  return out;
}

}  // namespace quarn::dbclient
