/*
 * Reads from ufw's answer which rules it left out, corrects the outcome of a change accordingly,
 * and writes an outcome as JSON. The answer is judged by the wording of its lines, so it has to be
 * in English.
 */
#include "core/modules/firewall/apply_outcome.hpp"

#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"

namespace quarn::firewall {

UnmadeRules ufw_unmade_rules(std::string_view answer) {
  UnmadeRules out;
  bool made = false;
  for (auto line : text::split_lines(answer)) {
    const auto words = text::trim_blanks(line);
    // A skipped IPv4 rule next to "Rule added (v6)" sets both `lines` and `made`: the change was
    // made in part, and `none_made` stays false.
    if (words.starts_with("Skipping ") || words.starts_with("Could not delete non-existent rule"))
      out.lines += (out.lines.empty() ? "" : " ") + std::string(words);
    else if (words.starts_with("Rule ") || words.starts_with("Rules "))
      made = true;
  }
  out.none_made = !out.lines.empty() && !made;
  return out;
}

ApplyOutcome with_unmade_rules(ApplyOutcome outcome, std::string_view answer) {
  const auto unmade = ufw_unmade_rules(answer);
  if (unmade.lines.empty()) return outcome;
  // A "nothing" outcome carries no title, so the title goes into the message.
  if (unmade.none_made)
    return ApplyOutcome::nothing(outcome.title + ": nothing was changed. ufw answered: " +
                                 unmade.lines);
  if (!outcome.message.empty() && outcome.message.back() != '.') outcome.message += '.';
  outcome.message += " ufw left part of it out: " + unmade.lines;
  return outcome;
}

json::Document outcome_to_json(const ApplyOutcome& o) {
  using K = ApplyOutcome::Kind;
  // Indexed by the enum's value, so the names must stay in the order in which Kind declares its
  // members.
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
      // The key is left out when there is no offer, rather than sent empty.
      if (!o.offer.empty()) out["offer"] = o.offer;
      break;
  }
  return out;
}

}  // namespace quarn::firewall
