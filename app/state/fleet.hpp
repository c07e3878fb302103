#pragma once
// The fleet's metrics store: per server id the samples not yet written, and when each server's
// file was last written (Unix seconds with fraction). Both behind one mutex.
#include "core/store/metric_samples.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::app {

struct Fleet {
  std::mutex mutex;
  std::map<std::string, std::vector<store::MetricSample>> metrics;
  std::map<std::string, double> last_metrics_write;
};

// The folder "metrics" of the data directory.
std::filesystem::path metrics_dir();

// Writes every server's samples to <folder>/<id>.json, creating the folder for the first file; a
// file that cannot be written is passed over and the others are still written. An id that is not
// a plain file name is passed over too, so that no write lands outside the folder.
void write_fleet_metrics(Fleet& fleet, const std::filesystem::path& folder);

}  // namespace quarn::app
