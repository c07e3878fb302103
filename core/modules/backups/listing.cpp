#include "core/modules/backups/listing.hpp"

#include <algorithm>
#include <charconv>

#include "core/json/strict_reader.hpp"
#include "core/text/lines.hpp"
#include "core/text/record.hpp"
#include "core/text/utf8.hpp"

namespace quarn::backups {

namespace {

// The whole text must be a number that fits, or the result is 0: "+12" gives 12, while "12x", an
// empty text and an overflowing value give 0.
std::uint64_t read_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Follows the rules of read_size, but the signed type also accepts a leading minus.
std::int64_t read_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

}  // namespace

BackupListing parse_backup_listing(std::string_view output) {
  BackupListing listing;
  for (std::string_view line : text::split_lines(output)) {
    const auto end = text::read_record(line, "END", "p");
    if (end && (*end)[0] == "1") listing.complete = true;
    else if (end) continue;
    else if (text::read_record(line, "RCLONE", "p")) listing.has_rclone = true;
    else if (auto plan_record = text::read_record(line, "PLAN", "b")) {
      auto document = json::read_document((*plan_record)[0]);
      if (!document) continue;
      if (auto plan = plan_from_json(*document)) listing.plans.push_back(std::move(*plan));
    } else if (auto status_record = text::read_record(line, "STATUS", "bb")) {
      auto document = json::read_document((*status_record)[1]);
      if (!document) continue;
      if (auto status = status_from_json(*document))
        listing.statuses.insert_or_assign(text::lossy_utf8_text((*status_record)[0]), std::move(*status));
    } else if (auto file = text::read_record(line, "FILE", "bbpp")) {
      Archive archive;
      archive.path = text::lossy_utf8_text((*file)[1]);
      const std::size_t slash = archive.path.rfind('/');
      archive.name = slash == std::string::npos ? archive.path : archive.path.substr(slash + 1);
      archive.size = read_size((*file)[2]);
      archive.date = read_time((*file)[3]);
      listing.archives[text::lossy_utf8_text((*file)[0])].push_back(std::move(archive));
    }
  }
  std::ranges::stable_sort(listing.plans, {}, &Plan::name);
  return listing;
}

// Statuses and archives are keyed by plan id and are not matched against the plans, so they can
// hold ids that have no entry under "plans".
json::Document backup_listing_to_json(const BackupListing& listing) {
  json::Document out = json::Document::object();
  json::Document plans = json::Document::array();
  for (const auto& plan : listing.plans) plans.push_back(plan_to_json(plan));
  out["plans"] = std::move(plans);
  json::Document statuses = json::Document::object();
  for (const auto& [id, status] : listing.statuses) statuses[id] = status_to_json(status);
  out["statuses"] = std::move(statuses);
  json::Document archives = json::Document::object();
  for (const auto& [id, files] : listing.archives) {
    json::Document items = json::Document::array();
    for (const auto& file : files) {
      json::Document item = json::Document::object();
      item["path"] = file.path;
      item["name"] = file.name;
      item["size"] = file.size;
      item["date"] = file.date;
      items.push_back(std::move(item));
    }
    archives[id] = std::move(items);
  }
  out["archives"] = std::move(archives);
  out["hasRclone"] = listing.has_rclone;
  out["complete"] = listing.complete;
  out["canSudo"] = listing.can_sudo;
  return out;
}

}  // namespace quarn::backups
