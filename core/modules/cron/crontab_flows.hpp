#pragma once
// The flows of one crontab on its server: reading it with the privilege fallbacks, an edit from
// its check against the text the page loaded to its read-back, and the schedule preview in the
// server's time zone.
#include <expected>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/cron/crontab_edit.hpp"
#include "core/modules/cron/host_access.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/simple_schedule.hpp"
#include "core/modules/cron/target.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

namespace quarn::cron {

// The crontab text of a target and whether it exists, or the failure: the login's own crontab
// falls back to "crontab -u" as root when its crontab program is not setuid; another user's
// needs root. Kept alive by the caller: nothing (the session is shared).
runtime::Task<std::expected<ReadOutcome, std::string>> crontab_read_text(
    std::shared_ptr<ssh::Session> session, std::string login, Target target);

// The listing the page shows of a target's crontab, with the cached host facts.
runtime::Task<std::expected<json::Document, std::string>> read_crontab_listing(
    CronAccess access, store::Server server, Target target);

// Applies `edit` to the crontab the page loaded as `expected`, under the edit lock: refused when
// the server's crontab changed since, backed up before it is replaced, and read back after; the
// answer is the fresh listing.
runtime::Task<std::expected<json::Document, std::string>> edit_crontab(CronAccess access,
                                                                       store::Server server,
                                                                       Target target,
                                                                       std::string expected,
                                                                       Edit edit);

// The expression of a simple schedule, its summary and next three runs in the server's zone.
runtime::Task<std::expected<json::Document, std::string>> preview_simple_schedule(
    CronAccess access, store::Server server, SimpleSchedule schedule);

}  // namespace quarn::cron
