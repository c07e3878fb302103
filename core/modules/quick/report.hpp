#pragma once
// The plain-text system report: one script collects it, and the desktop writes it whole to the
// file the user chose.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::quick {

extern const std::string_view kQuickReportScript;

// Writes the text to a temporary file beside `path`, then renames it over `path`, so a failed
// write never leaves half a report; fails with "Could not save the report: {}" and the system's
// message with its number.
std::expected<void, std::string> write_report_file(const std::filesystem::path& path,
                                                   std::string_view text);

}  // namespace quarn::quick
