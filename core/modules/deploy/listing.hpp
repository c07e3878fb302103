#pragma once
// The reading of the deploy listing script's output: apps, their last and recent deploys, their
// public keys, whether git is there and which runners are of an older format.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/deploy/app.hpp"

namespace quarn::deploy {

struct DeployListing {
  std::vector<App> apps;  // by name, byte order, stable
  std::map<std::string, Status> statuses;
  std::map<std::string, std::vector<Status>> history;  // newest first
  std::map<std::string, std::string> public_keys;
  bool has_git = false;
  std::set<std::string> outdated;
  // Only a line that is exactly "END|1": an app named "x END|1" cannot pass a cut-off listing.
  bool complete = false;
};

// Never fails: lines that cannot be read are skipped.
DeployListing parse_deploy_listing(std::string_view output);

// The `Deployments` answer of a listing.
json::Document deployments_to_json(const DeployListing& listing, bool can_sudo,
                                   const std::vector<std::string>& upgraded);

}  // namespace quarn::deploy
