#pragma once
// Each server's last process listing's tick counters, for the CPU use over the polling interval.
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/modules/processes/process_list.hpp"

namespace quarn::processes {

class CpuSamples {
 public:
  // parse_process_listing against this server's last sample; locked for the one parse only.
  std::expected<ProcessList, std::string> read_listing(const std::string& server_id,
                                                       std::string_view output);

 private:
  std::mutex mutex_;
  std::map<std::string, CpuSample> samples_;
};

}  // namespace quarn::processes
