#pragma once
// Stopping a live output stream (the feature commands start them).
#include "app/ipc/command.hpp"

namespace quarn::app {

ipc::CommandReply stream_stop(ipc::Call& call);

}  // namespace quarn::app
