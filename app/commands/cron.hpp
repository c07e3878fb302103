#pragma once
// The Cron jobs page's commands: host facts, crontab reading and editing, previews, the system
// overview, crontab owners, running jobs and scripts now, the cron log, installing and starting
// cron.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> cron_header(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_edit(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_preview(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_system(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_users(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_user_exists(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_run_job(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_run_script(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_script(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_log(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_log_follow(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> cron_start_service(ipc::Call& call);
ipc::CommandReply cron_detect(ipc::Call& call);
ipc::CommandReply cron_suspect(ipc::Call& call);

}  // namespace quarn::app
