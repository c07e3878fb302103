#pragma once
// An engine's configuration files: reading one for the editor, the backup copy beside it before
// a save, the save written whole through a temporary file, and putting a backup copy back.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::databases {

inline constexpr std::size_t config_read_limit = 2'000'000;

// Not empty, absolute, holding ".quarn-bak-", no line feed.
bool is_config_backup_path(std::string_view path);
// A backup copy made of exactly this file.
bool is_backup_of(std::string_view backup, std::string_view path);

std::string config_read_command(std::string_view path);
// Copies the file to "{path}.quarn-bak-{date}-{pid}" keeping mode, owner and times; prints
// "QUARN_BAK={backup}".
std::string config_backup_command(std::string_view path);
// Writes standard input (exactly `size` bytes) to a private temporary file beside the target,
// then copies it over the target in place (owner, mode and links stay); the temporary file goes on
// every path, and the backup is copied back when the copy over the target fails.
std::string config_save_command(std::string_view path, std::string_view backup, std::size_t size);
// "cat -- {backup} > {target}".
std::string restore_file_command(std::string_view backup, std::string_view target);

}  // namespace quarn::databases
