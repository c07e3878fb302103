#pragma once
// The activity log as a CSV file for spreadsheets: UTF-8 without a byte-order mark, lines joined
// by "\n" with none after the last, the header "time,server,kind,event,detail,command".
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/entry.hpp"

namespace quarn::activity {

// One quoted field. A leading "=", "+", "-", "@", tab or carriage return gets an apostrophe in
// front, so that a spreadsheet never reads the text as a formula.
std::string csv_cell(std::string_view text);

// The header and one line per entry of `log` whose id is in `ids`, in log order.
std::string activity_csv(std::span<const Entry> log, std::span<const std::string> ids);

// Writes activity_csv to `path` as given, creating the file or replacing it whole; fails with
// "Could not save {path}: {system error}".
std::expected<void, std::string> export_activity_csv(const std::filesystem::path& path,
                                                     std::span<const Entry> log,
                                                     std::span<const std::string> ids);

}  // namespace quarn::activity
