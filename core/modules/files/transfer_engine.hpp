#pragma once
// Copies one file or folder tree over SFTP between this computer and a server, in either
// direction, with a running byte count and a cancel flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/files/local_file.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/sftp_client.hpp"

namespace quarn::files {

struct TransferHandle {
  std::function<void(uint64_t)> on_progress;
  std::atomic<uint64_t> done{0};
  std::atomic<bool> cancelled{false};

  // Sets `cancelled`, which the copy sees before its next chunk, and runs the action of the copy
  // under way: one that waits on a server that no longer answers is ended that way.
  void cancel();
  // The action a cancel runs, for as long as the copy of one item goes on (none: cleared); set
  // after a cancel, it runs at once.
  void on_cancel(std::function<void()> action);

  // What the engine left out of folder trees (links, FIFOs, sockets and devices, names this
  // computer cannot hold), so that a move never deletes an original that did not arrive.
  void note_skipped(std::string path);
  std::vector<std::string> skipped() const;
  // Names the skipped paths under `from` (a staging copy) by the path they stand for.
  void rename_skipped(std::string_view from, std::string_view to);

 private:
  mutable std::mutex skipped_mutex_;
  std::vector<std::string> skipped_;
  std::mutex cancel_mutex_;
  std::function<void()> cancel_action_;
};

// The standard reporter: passes a running total on at most once per 100 ms.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::function<void(uint64_t)> send,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  void operator()(uint64_t total);

 private:
  std::function<void(uint64_t)> send_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

bool is_safe_local_name(std::string_view name);

// `text` with a leading path `from` (the whole text, or followed by "/", ":" or " ") replaced by `to`:
// how a path or message about a staging copy is told in terms of the user's own path.
std::string with_path_prefix(std::string text, std::string_view from, std::string_view to);

// The last name component of a local path, or none for a root or a path ending in "..".
std::optional<std::string> local_file_name(const std::filesystem::path& path);

// The copy's remote path, or the message.
runtime::Task<std::expected<std::string, std::string>> sftp_upload_file(
    ssh::Session& session, std::filesystem::path local_path, std::string remote_dir,
    std::shared_ptr<TransferHandle> handle);

// The copy's local path, or the message.
runtime::Task<std::expected<std::filesystem::path, std::string>> sftp_download_file(
    ssh::Session& session, std::string remote_path, std::filesystem::path local_dir,
    std::shared_ptr<TransferHandle> handle);

}  // namespace quarn::files
