/*
 * Turns the output of the deploy listing script into a DeployListing, and that into the JSON
 * answer. Each output line is one record whose leading word picks the field it fills; HIST and
 * STATUS records carry a further JSON text, which read_status decodes. Apps, statuses, histories
 * and keys meet only through the app id, and nothing here checks that they match: a state folder
 * without an app record still yields a status.
 */
#include "core/modules/deploy/listing.hpp"

#include <algorithm>

#include "core/json/strict_reader.hpp"
#include "core/text/lines.hpp"
#include "core/text/record.hpp"
#include "core/text/utf8.hpp"

namespace quarn::deploy {

namespace {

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
  for (std::string_view line : text::split_lines(output)) {
    // END is tried before the other records. An END with another value than 1 is passed over and
    // leaves complete false, as does output that stops before its last line.
    const auto end = text::read_record(line, "END", "p");
    if (end && (*end)[0] == "1") listing.complete = true;
    else if (end) continue;
    else if (text::read_record(line, "GIT", "p")) listing.has_git = true;
    else if (auto app_record = text::read_record(line, "APP", "b")) {
      auto document = json::read_document((*app_record)[0]);
      if (!document) continue;
      if (auto app = app_from_json(*document)) listing.apps.push_back(std::move(*app));
    } else if (auto old = text::read_record(line, "OLD", "b")) {
      listing.outdated.insert(text::lossy_utf8_text((*old)[0]));
    } else if (auto key = text::read_record(line, "KEY", "bb")) {
      listing.public_keys.insert_or_assign(text::lossy_utf8_text((*key)[0]), text::lossy_utf8_text((*key)[1]));
    } else if (auto hist = text::read_record(line, "HIST", "bb")) {
      if (auto status = read_status((*hist)[1])) {
        auto& list = listing.history[text::lossy_utf8_text((*hist)[0])];
        list.insert(list.begin(), std::move(*status));
      }
    } else if (auto status_record = text::read_record(line, "STATUS", "bb")) {
      if (auto status = read_status((*status_record)[1]))
        listing.statuses.insert_or_assign(text::lossy_utf8_text((*status_record)[0]), std::move(*status));
    }
  }
  std::ranges::stable_sort(listing.apps, {}, &App::name);
  // The script prints the last 15 lines of each history; a longer output keeps the newest 15.
  for (auto& [id, list] : listing.history)
    if (list.size() > 15) list.resize(15);
  return listing;
}

// Maps become objects keyed by app id. Each container is created explicitly, so an empty listing
// gives empty arrays and objects, not null. can_sudo and upgraded come from the caller, as the
// script's output tells neither.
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
