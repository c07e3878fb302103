#pragma once
// Each server's last web-server detection; locked only to look a record up, merge or store it,
// never while a script runs.
#include <map>
#include <mutex>
#include <string>

#include "core/modules/webservers/detection.hpp"

namespace quarn::webservers {

struct DetectionCache {
  std::mutex mutex;
  std::map<std::string, WebDetection> by_server;
};

}  // namespace quarn::webservers
