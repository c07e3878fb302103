/*
 * Parses a process listing under a lock, against the server's stored sample, which starts out
 * default-made on first use.
 */
#include "core/modules/processes/cpu_samples.hpp"

namespace quarn::processes {

std::expected<ProcessList, std::string> CpuSamples::read_listing(const std::string& server_id,
                                                                 std::string_view output) {
  std::lock_guard guard(mutex_);
  return parse_process_listing(output, samples_[server_id]);
}

}  // namespace quarn::processes
