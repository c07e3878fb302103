#pragma once
// The snippet commands: the saved list of command snippets, or the built-in one.
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply snippets_get(ipc::Call& call);
ipc::CommandReply snippets_save(ipc::Call& call);

}  // namespace quarn::app
