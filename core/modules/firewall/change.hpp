#pragma once
// One firewall change from start to end: the application's change lock, the rollback this
// process left pending, the pre-flight reading, the plan and its guarded apply (or the deletion
// by number), and the reading taken again afterwards.
#include <expected>
#include <string>

#include "core/modules/firewall/apply_outcome.hpp"
#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/server.hpp"

namespace quarn::firewall {

// An error is a sentence for the caller (another change running, a rollback pending, the
// pre-flight failing, a problem with the request); every other end is an outcome.
// Kept alive by the caller: context, state.
runtime::Task<std::expected<ApplyOutcome, std::string>> change_firewall(ApplyContext& context,
                                                                        FirewallState& state,
                                                                        store::Server server, Op op);

}  // namespace quarn::firewall
