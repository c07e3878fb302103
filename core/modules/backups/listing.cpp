/*
 * Reads the line-based output of the listing script into a BackupListing and writes that as JSON
 * for the page. Each line is a kind, a bar and its data: PLAN carries JSON, STATUS a plan id and
 * JSON, FILE a plan id, path, size and date. Lines are handled one at a time and unreadable ones
 * are skipped, so one damaged record does not hide the others.
 */
#include "core/modules/backups/listing.hpp"

#include <algorithm>
#include <charconv>

#include "core/json/strict_reader.hpp"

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

// Splits from the right because a path may itself contain bars: "/a|b.gz|10|99" gives the path
// "/a|b.gz", size 10 and date 99.
void read_file_line(BackupListing& listing, std::string_view id, std::string_view rest) {
  const std::size_t last = rest.rfind('|');
  if (last == std::string_view::npos) return;
  // When the bar is at position 0, last - 1 would wrap around; the next line then rejects the text
  // whatever this search finds.
  const std::size_t middle = rest.rfind('|', last == 0 ? std::string_view::npos : last - 1);
  if (last == 0 || middle == std::string_view::npos) return;
  Archive archive;
  archive.path = std::string(rest.substr(0, middle));
  const std::size_t slash = archive.path.rfind('/');
  archive.name = slash == std::string::npos ? archive.path : archive.path.substr(slash + 1);
  archive.size = read_size(rest.substr(middle + 1, last - middle - 1));
  archive.date = read_time(rest.substr(last + 1));
  // The list is created with the first archive, so a plan without archives has no key in the map.
  listing.archives[std::string(id)].push_back(std::move(archive));
}

}  // namespace

BackupListing parse_backup_listing(std::string_view output) {
  BackupListing listing;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // A last line without a newline is read too; start then lies past the end and stops the loop.
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    // Has to come before the END comparison, or "END|1" followed by a carriage return would not
    // count as complete.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "END|1") {
      listing.complete = true;
      continue;
    }
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) continue;
    const std::string_view kind = line.substr(0, first);
    const std::string_view after = line.substr(first + 1);
    // The line's presence is what counts; the text after the bar is not read.
    if (kind == "RCLONE") {
      listing.has_rclone = true;
    } else if (kind == "PLAN") {
      // Everything after the first bar is the JSON, so bars inside a plan's name do no harm.
      auto document = json::read_document(after);
      if (!document) continue;
      auto plan = plan_from_json(*document);
      if (plan) listing.plans.push_back(std::move(*plan));
    } else if (kind == "STATUS" || kind == "FILE") {
      const std::size_t second = after.find('|');
      if (second == std::string_view::npos) continue;
      const std::string_view id = after.substr(0, second);
      const std::string_view rest = after.substr(second + 1);
      if (kind == "FILE") {
        read_file_line(listing, id, rest);
        continue;
      }
      auto document = json::read_document(rest);
      if (!document) continue;
      auto status = status_from_json(*document);
      // If an id has several status lines, the last readable one wins.
      if (status) listing.statuses.insert_or_assign(std::string(id), std::move(*status));
    }
  }
  // Names are compared as std::string, so "Zoo" comes before "apple"; plans with equal names stay
  // in the script's order.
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
