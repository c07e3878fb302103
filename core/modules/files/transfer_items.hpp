#pragma once
// What the transfer commands copy where and as whom: several items in order, privileged ones
// through a staging folder under /tmp that a root command fills or empties; and the totals
// measured before a transfer starts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/modules/files/transfer_engine.hpp"

namespace quarn::files {

uint64_t local_total_size(const std::filesystem::path& path);
runtime::Task<uint64_t> remote_total_size(ssh::Session& session, std::string path);

runtime::Task<std::expected<void, std::string>> upload_items(
    ssh::Session& session, std::shared_ptr<TransferHandle> handle,
    std::vector<std::filesystem::path> local_paths, std::string remote_dir, bool sudo);

runtime::Task<std::expected<void, std::string>> download_items(
    ssh::Session& session, std::shared_ptr<TransferHandle> handle, std::string login_user,
    std::vector<std::string> remote_paths, std::filesystem::path local_dir, bool sudo);

// The installing script of a privileged upload and the staging copy of a privileged download.
std::string sudo_install_script(std::string_view staging, std::string_view target);
// Succeeds when the login can read the file, or the folder and everything below it; a download
// that fails it goes through sudo.
std::string readable_check_script(std::string_view path);
std::string sudo_stage_script(std::string_view path, std::string_view name, std::string_view user);

}  // namespace quarn::files
