#pragma once
// The listing of one remote folder: the script that lists it (GNU find where the server has it,
// plain find and stat elsewhere) and the reader of its two answer forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::files {

enum class FileKind { file, dir, link, other };

struct FileEntry {
  std::string name;
  FileKind kind = FileKind::other;
  bool target_is_dir = false;
  bool target_broken = false;
  int64_t size = 0;
  double mtime = 0;
  std::string octal;
  std::string perms;
  std::string user;
  std::string group;
  std::optional<std::string> link_target;
};

std::string_view file_kind_text(FileKind kind);

json::Document to_json(const FileEntry& entry);

// The listing script for a folder path as the page sends it.
std::string listing_script(std::string_view path);

// The entries of a listing answer, in the order printed; fails when the answer is in neither form.
std::expected<std::vector<FileEntry>, std::string> parse_listing(std::string_view output);

// A signed 64-bit decimal: optional sign, then digits only; none otherwise or on overflow.
std::optional<int64_t> parse_decimal_i64(std::string_view text);

}  // namespace quarn::files
