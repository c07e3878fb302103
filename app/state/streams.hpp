#pragma once
// The live output streams, by stream id. Dropping an entry's stop signal ends its remote run.
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quarn::app {

struct Streams {
  std::mutex mutex;
  std::map<std::string, std::function<void()>> stops;
};

}  // namespace quarn::app
