#pragma once
// How one firewall change ended, as `fw_apply` and the rollback watch answer it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::firewall {

struct ApplyOutcome {
  enum class Kind { done, verified, reverting, reverted, failed, lockout, nothing };
  Kind kind = Kind::nothing;
  std::string title;        // done, verified, reverting, failed, lockout
  std::string message;      // done, verified, reverted, failed, nothing
  std::string reason;       // reverting, lockout
  std::string rollback_id;  // reverting
  std::uint64_t deadline = 0;  // reverting: epoch milliseconds
  std::string offer;        // lockout: the op kind the page offers as the way out, if any

  bool operator==(const ApplyOutcome&) const = default;

  static ApplyOutcome done(std::string title, std::string message) {
    return {Kind::done, std::move(title), std::move(message), {}, {}, 0};
  }
  static ApplyOutcome verified(std::string title, std::string message) {
    return {Kind::verified, std::move(title), std::move(message), {}, {}, 0};
  }
  static ApplyOutcome reverting(std::string title, std::string reason, std::string id,
                                std::uint64_t deadline) {
    return {Kind::reverting, std::move(title), {}, std::move(reason), std::move(id), deadline};
  }
  static ApplyOutcome reverted(std::string message) {
    return {Kind::reverted, {}, std::move(message), {}, {}, 0};
  }
  static ApplyOutcome failed(std::string title, std::string message) {
    return {Kind::failed, std::move(title), std::move(message), {}, {}, 0};
  }
  static ApplyOutcome lockout(std::string title, std::string reason, std::string offer = {}) {
    return {Kind::lockout, std::move(title), {}, std::move(reason), {}, 0, std::move(offer)};
  }
  static ApplyOutcome nothing(std::string message) {
    return {Kind::nothing, {}, std::move(message), {}, {}, 0};
  }
};

// ufw's answer to a rule change that it did not make, in whole or in part ("Skipping inserting
// existing rule (v6)", "Could not delete non-existent rule"): its lines, joined by blanks, and
// whether no line says that a rule was added, inserted, updated or deleted.
struct UnmadeRules {
  std::string lines;
  bool none_made = false;
};
UnmadeRules ufw_unmade_rules(std::string_view answer);

// "nothing" with the tool's answer when the change it reports was not made at all; else the
// outcome given, with the answer's skipped part added to its message.
ApplyOutcome with_unmade_rules(ApplyOutcome outcome, std::string_view answer);

// `kind` first, then the kind's keys in their fixed order.
json::Document outcome_to_json(const ApplyOutcome& outcome);

}  // namespace quarn::firewall
