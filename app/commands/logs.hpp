#pragma once
// The log commands: sources, reading and following, the rotation overview and its tasks, and the
// logrotate rule files.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> logs_sources(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_follow(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_rotation(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_task(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_rule_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> logs_rule_save(ipc::Call& call);
ipc::CommandReply logs_rule_text(ipc::Call& call);

}  // namespace quarn::app
