#pragma once
// Copies (or moves) items from one server to another through a private staging folder on this
// computer; one transfer handle counts both legs.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/files/transfer_engine.hpp"

namespace quarn::files {

struct CopyBetween {
  std::vector<std::string> remote_paths;
  bool from_sudo = false;
  std::string from_user;  // the source's login, to which privileged staged copies are handed
  std::string to_dir;
  bool to_sudo = false;
  bool remove_originals = false;
};

// Refuses a move whose items share a last name before anything starts: the later one would land
// over the earlier in staging, and deleting both originals would lose one of them.
std::optional<std::string> check_move_names(const std::vector<std::string>& remote_paths);

// Refuses a move on one server into a source's own folder, into a source, or under one: the copy
// would land on (or inside) the original, and deleting the originals would then delete it.
std::optional<std::string> check_move_target(const std::vector<std::string>& remote_paths,
                                             std::string_view to_dir);

// A new staging folder "quarn-copy-<uuid>" in `parent`, made exclusively and private (0700).
std::expected<std::filesystem::path, std::string> make_copy_staging(
    const std::filesystem::path& parent);
// The same in the desktop user's temporary folder, as the system names it (TMPDIR, else /tmp).
std::expected<std::filesystem::path, std::string> make_copy_staging_in_temp();

runtime::Task<std::expected<void, std::string>> copy_between_servers(
    ssh::Session& from, ssh::Session& to, CopyBetween request,
    std::shared_ptr<TransferHandle> handle, std::filesystem::path staging);

}  // namespace quarn::files
