/*
 * Parses the listing script's lines, each a kind and its fields separated by '|', into a
 * DeployListing, and turns that into the JSON answer. Statuses, history and keys are filed by app
 * id and not matched against the apps, so an id may appear there without an app. The caller has to
 * look at the complete flag before relying on the result.
 */
#include "core/modules/deploy/listing.hpp"

#include <algorithm>

#include "core/json/strict_reader.hpp"

namespace quarn::deploy {

namespace {

// Broken JSON and a missing key both give nullopt, so the caller drops just that line.
std::optional<Status> read_status(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::nullopt;
  auto status = status_from_json(*document);
  if (!status) return std::nullopt;
  return std::move(*status);
}

}  // namespace

DeployListing parse_deploy_listing(std::string_view output) {
  DeployListing listing;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    // Otherwise "END|1" with a carriage return would fail the exact comparison below.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "END|1") {
      listing.complete = true;
      continue;
    }
    const std::size_t first = line.find('|');
    // With no '|' in the line, first is npos and the kind is the whole line.
    const std::string_view kind = line.substr(0, first);
    if (kind == "GIT") {
      listing.has_git = true;
      continue;
    }
    if (first == std::string_view::npos) continue;
    // Only the first '|' is cut here, because an app's JSON may hold more of them, as in the
    // command "ls | wc".
    const std::string_view after = line.substr(first + 1);
    if (kind == "APP") {
      auto document = json::read_document(after);
      if (!document) continue;
      auto app = app_from_json(*document);
      if (app) listing.apps.push_back(std::move(*app));
      continue;
    }
    // This kind has to come before the search for a second '|': the script prints "OLD|3fa9c1d2"
    // with nothing after the id, and the line would be skipped there.
    if (kind == "OLD") {
      const std::string_view id = after.substr(0, after.find('|'));
      listing.outdated.insert(std::string(id));
      continue;
    }
    const std::size_t second = after.find('|');
    if (second == std::string_view::npos) continue;
    const std::string id(after.substr(0, second));
    const std::string_view rest = after.substr(second + 1);
    if (kind == "KEY") {
      listing.public_keys.insert_or_assign(id, std::string(rest));
    } else if (kind == "HIST") {
      // The entry for the id is created only after the status was read, so an id with nothing but
      // bad lines gets no empty list.
      if (auto status = read_status(rest)) {
        auto& list = listing.history[id];
        list.insert(list.begin(), std::move(*status));
      }
    } else if (kind == "STATUS") {
      if (auto status = read_status(rest)) listing.statuses.insert_or_assign(id, std::move(*status));
    }
  }
  std::ranges::stable_sort(listing.apps, {}, &App::name);
  // The script prints the last 15 lines of each history; a longer output keeps the newest 15.
  for (auto& [id, list] : listing.history)
    if (list.size() > 15) list.resize(15);
  return listing;
}

// Each container is created before it is filled, so an empty listing still gives {} and [] rather
// than missing keys.
json::Document deployments_to_json(const DeployListing& listing, bool can_sudo,
                                   const std::vector<std::string>& upgraded) {
  json::Document out = json::Document::object();
  json::Document apps = json::Document::array();
  for (const auto& app : listing.apps) apps.push_back(app_to_json(app));
  out["apps"] = std::move(apps);
  json::Document statuses = json::Document::object();
  for (const auto& [id, status] : listing.statuses) statuses[id] = status_to_json(status);
  out["statuses"] = std::move(statuses);
  json::Document history = json::Document::object();
  for (const auto& [id, list] : listing.history) {
    json::Document items = json::Document::array();
    for (const auto& status : list) items.push_back(status_to_json(status));
    history[id] = std::move(items);
  }
  out["history"] = std::move(history);
  json::Document keys = json::Document::object();
  for (const auto& [id, key] : listing.public_keys) keys[id] = key;
  out["publicKeys"] = std::move(keys);
  out["hasGit"] = listing.has_git;
  // After an upgrade the listing was read again, so these are the runners still outdated, while
  // "upgraded" holds app names, not ids.
  json::Document outdated = json::Document::array();
  for (const auto& id : listing.outdated) outdated.push_back(id);
  out["outdated"] = std::move(outdated);
  out["complete"] = listing.complete;
  out["canSudo"] = can_sudo;
  json::Document names = json::Document::array();
  for (const auto& name : upgraded) names.push_back(name);
  out["upgraded"] = std::move(names);
  return out;
}

}  // namespace quarn::deploy
