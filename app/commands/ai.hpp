#pragma once
// The assistant's conversations: start one about a server, ask the model service a question in
// it, end it, and name the model.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> ai_start(ipc::Call& call);
runtime::Task<ipc::CommandReply> ai_ask(ipc::Call& call);
ipc::CommandReply ai_end(ipc::Call& call);
ipc::CommandReply ai_model(ipc::Call& call);

}  // namespace quarn::app
