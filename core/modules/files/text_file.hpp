#pragma once
// Reading and saving remote text files for the editor: the stat, read and write scripts and the
// readers of their answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::files {

inline constexpr int64_t kMaxEditableBytes = 5'000'000;

struct FileContent {
  std::optional<std::string> text;
  int64_t size = 0;
  std::string mtime;
  bool binary = false;
  bool too_large = false;
};

json::Document to_json(const FileContent& content);

struct FileStat {
  int64_t size = 0;
  std::string mtime;
};

std::string file_stat_script(std::string_view path);
std::optional<FileStat> parse_file_stat(std::string_view output);
std::string file_read_script(std::string_view path);

// Saves standard input over the file in place once it arrived whole (`byte_count` bytes) and the
// file's modification time still prints as `mtime`; the text waits in a private temporary file
// meanwhile, so a cut connection or a refusal never leaves the file truncated, and a hang-up or a
// kill never leaves the temporary file behind. The copy in place keeps the old bytes aside and
// puts them back when it fails (a full disk), so a failed save leaves the file as it was.
// After the copy it stats the file it wrote and prints "QUARN_SAVED|<bytes>|<mtime>".
std::string file_write_script(std::string_view path, std::string_view mtime, uint64_t byte_count);

// The new token of a save: the modification time of the stat that the save made after writing,
// when the file then holds the text's `byte_count` bytes; else "The file may not have been saved:
// …". Never the token the save was given.
std::expected<std::string, std::string> parse_saved(std::string_view output, uint64_t byte_count);

// The answer of a read: text, or binary when the file holds NUL or bytes that are not UTF-8 (they
// arrive replaced, and saving the text back would change the file). U+FFFD written as UTF-8 is a
// character like any other.
FileContent file_content(ssh::ExecOutput output, const FileStat& stat);

}  // namespace quarn::files
