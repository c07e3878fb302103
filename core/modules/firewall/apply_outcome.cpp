#include "core/modules/firewall/apply_outcome.hpp"

namespace quarn::firewall {

json::Document outcome_to_json(const ApplyOutcome& o) {
  using K = ApplyOutcome::Kind;
  static constexpr const char* names[] = {"done",   "verified", "reverting", "reverted",
                                          "failed", "lockout",  "nothing"};
  json::Document out = json::Document::object();
  out["kind"] = names[static_cast<int>(o.kind)];
  switch (o.kind) {
    case K::done:
    case K::verified:
    case K::failed:
      out["title"] = o.title;
      out["message"] = o.message;
      break;
    case K::reverting:
      out["title"] = o.title;
      out["reason"] = o.reason;
      out["rollbackId"] = o.rollback_id;
      out["deadline"] = o.deadline;
      break;
    case K::reverted:
    case K::nothing:
      out["message"] = o.message;
      break;
    case K::lockout:
      out["title"] = o.title;
      out["reason"] = o.reason;
      break;
  }
  return out;
}

}  // namespace quarn::firewall
