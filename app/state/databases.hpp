#pragma once
// The database servers' per-server state, in memory only: each server's newest engine detection
// and the administrator sign-ins ("{server id}|{sign-in name}" to user and password). Each map's
// mutex is held for one lookup, insert or removal, never while a script runs.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/detection.hpp"

namespace quarn::app {

struct Databases {
  std::mutex detections_mutex;
  std::map<std::string, databases::DbDetection> db_detections;

  std::mutex sign_ins_mutex;
  std::unordered_map<std::string, databases::SignIn> db_sign_ins;
};

}  // namespace quarn::app
