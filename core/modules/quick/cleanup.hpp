#pragma once
// Disk cleanup: a scan that measures what can be freed without deleting anything, and the
// deletion script built from the user's selection and the server's last scan.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::quick {

struct OrphanPackage {
  std::string name;
  double size = 0;
  bool is_kernel = false;
};

struct CleanupScan {
  std::string cache_manager;
  double cache_size = 0;
  std::vector<OrphanPackage> orphans;
  double orphan_size = 0;
  std::optional<double> journal_size;
  double rotated_size = 0;
  std::uint64_t rotated_count = 0;
  double tmp_size = 0;
  std::uint64_t tmp_count = 0;
  std::uint32_t tmp_days = 0;
  double user_cache_size = 0;
  std::vector<std::vector<std::string>> docker;
  double free_bytes = 0;
  bool scanned_as_root = false;
  double estimate = 0;
  bool complete = false;
};

struct CleanupSelection {
  bool cache = false;
  bool orphans = false;
  bool journal = false;
  std::string journal_limit;
  bool rotated = false;
  bool tmp = false;
  bool user_caches = false;
};

inline constexpr std::uint32_t kMaxTmpDays = 3650;

// The scan script for an age limit of temporary files (capped at kMaxTmpDays).
std::string cleanup_scan_script(std::uint32_t days);

CleanupScan parse_cleanup_scan(std::string_view output, std::uint32_t days);

std::expected<CleanupSelection, std::string> cleanup_selection_from_json(const json::Document& value);

// Fails with "Invalid journal limit." when the journal is selected with a limit that does not read.
std::expected<std::string, std::string> cleanup_script(const CleanupSelection& selection,
                                                       const CleanupScan& scan);

json::Document to_json(const CleanupScan& scan);

}  // namespace quarn::quick
