#pragma once
// The reading of the backup listing script's output: plans, last runs and archives.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/backups/plan.hpp"

namespace quarn::backups {

struct Archive {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t date = 0;
};

struct BackupListing {
  std::vector<Plan> plans;
  std::map<std::string, Status> statuses;
  std::map<std::string, std::vector<Archive>> archives;
  bool has_rclone = false;
  bool complete = false;
  bool can_sudo = false;
};

// Never fails: lines that cannot be read are skipped. `complete` holds only when a line is
// exactly "END|1", so a plan named "x END|1" cannot pass a cut-off listing.
BackupListing parse_backup_listing(std::string_view output);

json::Document backup_listing_to_json(const BackupListing& listing);

}  // namespace quarn::backups
