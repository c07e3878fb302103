#pragma once
// The cron flows beside a single crontab: the system overview, the crontab owners, whether a
// user exists, a periodic script's text, the cron log, starting the cron service, and what a
// run-now task or a log follow will run, with the privilege check before it.
#include <cstdint>
#include <expected>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/cron/host_access.hpp"
#include "core/modules/cron/target.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/server.hpp"

namespace quarn::cron {

// The system crontab files, the /etc/cron.* folders with their next runs, and the timers.
runtime::Task<std::expected<json::Document, std::string>> read_system_overview(
    CronAccess access, store::Server server);

// The users with a crontab and the others; needs root.
runtime::Task<std::expected<json::Document, std::string>> read_crontab_owners(
    CronAccess access, store::Server server);

// Whether a name is worth asking the server about; an implausible one is no user.
bool plausible_user_name(std::string_view user);

runtime::Task<bool> user_exists_on_server(CronAccess access, store::Server server,
                                          std::string user);

// A script of the /etc/cron.* folders, read as root when the login can.
runtime::Task<std::expected<std::string, std::string>> read_periodic_script(CronAccess access,
                                                                           store::Server server,
                                                                           std::string path);

runtime::Task<std::expected<json::Document, std::string>> read_cron_log(CronAccess access,
                                                                        store::Server server);

// Starts the cron service unit and answers the fresh host facts once it is active.
runtime::Task<std::expected<json::Document, std::string>> start_cron_service(
    CronAccess access, store::Server server);

// What a background task is to run.
struct TaskPlan {
  std::string title;
  std::string script;
  bool as_root = false;
};

// Running the job on line `line` of `text` now, as the user cron would run it as.
runtime::Task<std::expected<TaskPlan, std::string>> plan_job_run(CronAccess access,
                                                                 store::Server server,
                                                                 Target target, std::string text,
                                                                 std::uint64_t line);

// Running a script of the /etc/cron.* folders now; needs root.
runtime::Task<std::expected<TaskPlan, std::string>> plan_periodic_script_run(
    CronAccess access, store::Server server, std::string path);

// The follow command of a log source and whether it runs as root.
struct FollowPlan {
  std::string command;
  bool as_root = false;
};

runtime::Task<std::expected<FollowPlan, std::string>> plan_cron_log_follow(CronAccess access,
                                                                           store::Server server,
                                                                           std::string source);

}  // namespace quarn::cron
