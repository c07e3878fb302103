#pragma once
// What the page's shell calls keep between calls: its event listeners and the pictures it made,
// each under an id of one shared numbering.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/shell.hpp"

namespace quarn::app {

struct ShellResources {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  std::map<std::uint64_t, platform::RgbaImage> images;
};

}  // namespace quarn::app
