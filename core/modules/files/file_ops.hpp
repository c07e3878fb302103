#pragma once
// The file operations of the Files page: the operation record, its checks on the desktop and the
// one quoted script that carries it out on the server.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::files {

enum class ArchiveFormat { tar_gz, zip };
enum class ArchiveKind { tgz, tbz, txz, tar, zip };

struct NewFile {
  std::string dir, name;
};
struct NewFolder {
  std::string dir, name;
};
struct Rename {
  std::string dir, from, to;
};
struct Duplicate {
  std::string dir, from, to;
};
struct Move {
  std::string dir;
  std::vector<std::string> names;
  std::string to_dir;
};
struct Delete {
  std::vector<std::string> paths;
};
struct Chmod {
  std::vector<std::string> paths;
  std::string octal;
  bool recursive = false;
};
struct Chown {
  std::vector<std::string> paths;
  std::string user, group;
  bool recursive = false;
};
struct Compress {
  std::string dir;
  std::vector<std::string> names;
  std::string archive_name;
  ArchiveFormat format = ArchiveFormat::tar_gz;
};
struct Extract {
  std::string dir, archive_name;
};

using FileOp = std::variant<NewFile, NewFolder, Rename, Duplicate, Move, Delete, Chmod, Chown,
                            Compress, Extract>;

// Reads the record tagged by its "op" key.
std::expected<FileOp, std::string> file_op_from_json(const json::Document& value);

// The folder followed by the name, with exactly one "/" between them; "" counts as "/".
std::string join_remote_path(std::string_view dir, std::string_view name);

std::optional<std::string> validate_item_name(std::string_view name);

// Refuses a path or name that holds U+FFFD: the listing shows bytes that are not UTF-8 so, and
// sent back the name means another file or none (an `rm -rf` of a missing path succeeds).
std::optional<std::string> refuse_replaced_name(std::string_view path);
std::optional<ArchiveKind> archive_kind(std::string_view archive_name);

std::string new_file_script(std::string_view dir, std::string_view name);
std::string new_folder_script(std::string_view dir, std::string_view name);
std::string rename_script(std::string_view dir, std::string_view from, std::string_view to);
std::string duplicate_script(std::string_view dir, std::string_view from, std::string_view to);
std::string move_script(std::string_view dir, const std::vector<std::string>& names,
                        std::string_view to_dir);
std::string delete_script(const std::vector<std::string>& paths);
std::string chmod_script(const std::vector<std::string>& paths, std::string_view octal,
                         bool recursive);
std::string chown_script(const std::vector<std::string>& paths, std::string_view user,
                         std::string_view group, bool recursive);
std::string compress_script(std::string_view dir, const std::vector<std::string>& names,
                            std::string_view archive_name, bool zip);
std::string extract_script(std::string_view dir, std::string_view archive_name, ArchiveKind kind);

// The desktop's check of an operation (the first failing one), nothing when it may run.
std::optional<std::string> check_file_op(const FileOp& op);

struct PlannedOp {
  std::string script;
  std::chrono::seconds limit;
};

// The checked operation's script and time limit, or the check's message.
std::expected<PlannedOp, std::string> plan_file_op(const FileOp& op);

}  // namespace quarn::files
