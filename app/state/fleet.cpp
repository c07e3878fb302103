#include "app/state/fleet.hpp"

#include "core/store/atomic_file.hpp"
#include "core/store/data_dir.hpp"

#include <chrono>

namespace quarn::app {

namespace {

bool is_plain_file_name(std::string_view id) {
  return !id.empty() && id.size() <= 128 && id != "." && id != ".." &&
         id.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string_view::npos;
}

}  // namespace

std::filesystem::path metrics_dir() {
  return store::data_dir() / "metrics";
}

void write_fleet_metrics(Fleet& fleet, const std::filesystem::path& folder) {
  std::lock_guard guard(fleet.mutex);
  for (const auto& [id, samples] : fleet.metrics) {
    if (!is_plain_file_name(id)) continue;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string text = store::metrics_samples_to_json(samples);
    (void)store::write_file_atomic(folder / (id + ".json"), text);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    fleet.last_metrics_write[id] = std::chrono::duration<double>(now).count();
  }
}

}  // namespace quarn::app
