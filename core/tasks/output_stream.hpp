#pragma once
// Live output streams: a remote command's output goes to a channel of the page in batches, as
// {"event":"lines","data":[...]} messages, and ends with one {"event":"exit","data":code}. The
// registry keeps each stream's stop handle until the page stops the stream.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/stream_exec.hpp"
#include "core/tasks/output_queue.hpp"

#include "core/json/value.hpp"

namespace quarn::tasks {

inline constexpr auto stream_batch_interval = std::chrono::milliseconds(50);

struct StreamRegistry {
  std::mutex mutex;
  std::map<std::string, ssh::StopHandle> stops;  // by stream id
};

// Sends one message on the page's channel; false once the channel is gone.
using ChannelSend = std::function<bool(const json::Document&)>;

struct StreamLine {
  std::string text;
};
struct StreamEnd {};
using StreamOutput = std::variant<StreamLine, StreamEnd>;

// {"event": event, "data": data}.
json::Document stream_event(std::string_view event, json::Document data);

// Takes the stream's entry out of the registry and fires its stop handle; an unknown id changes
// nothing.
void stop_stream(StreamRegistry& registry, std::string_view id);

// Sends the lines of `output` in batches and then the exit code of `exit_slot` (-1 when the run
// ended without one). A failed send ends the forwarding and stops the remote command: nobody
// would see its output any more.
runtime::Task<void> stream_forwarder(std::shared_ptr<StreamRegistry> registry, std::string id,
                                     QueueReader<StreamOutput> output,
                                     QueueReader<std::int32_t> exit_slot, ChannelSend send);

// Starts `script` on the session, registers the stream and returns its id once the remote
// command has started (a start failure is reported on the channel).
runtime::Task<std::string> start_output_stream(std::shared_ptr<StreamRegistry> registry,
                                               std::shared_ptr<ssh::Session> session,
                                               std::string script, bool sudo, ChannelSend send);

}  // namespace quarn::tasks
