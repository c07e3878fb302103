#pragma once
// Commands that only quarn-ipc answers, for the integration tests: they reach back-end machinery
// that no command of the app starts on its own yet. They are handed to App::start by quarn-ipc's
// main and are never part of the app's command table, so the window cannot be asked for them.
#include "app/ipc/command.hpp"

#include <vector>

namespace quarn::ipc_tool {

// "test_output_stream" {serverId, script, onEvent}: starts an output stream of the script on the
// server exactly as a feature command does (run_output_stream, no sudo) and answers its stream
// id; the page stops it with stream_stop.
std::vector<ipc::Command> test_commands();

}  // namespace quarn::ipc_tool
