#pragma once
// The quick actions' shared state: the one SSH change that may run in the whole application, and
// the last successful disk-cleanup scan of each server, which a cleanup run is built from.
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "core/modules/quick/disk_cleanup.hpp"

namespace quarn::app {

struct Quick {
  std::mutex mutex;
  std::set<std::string> changing;
  // Taken without waiting by an SSH login or port change for its whole run.
  std::atomic<bool> ssh_change_running{false};
  quick::CleanupScans cleanup_scans;
};

}  // namespace quarn::app
