#include "core/store/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/text/fill.hpp"

namespace quarn::store {

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // As ~/.ssh: the activity log holds whole task scripts, and the library every server's login.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);
}

std::expected<std::optional<DataFolderLock>, std::string> lock_data_folder(
    const std::filesystem::path& folder) {
  make_private_folder(folder);
  const auto file = folder / "quarn.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Nothing can be saved in such a folder, so no second process can overwrite this one's files
  // there either; the saves say what is wrong when the user first makes one.
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::unexpected(text::fill(
          "Another Quarn process is using the data folder {}. Close it, then start Quarn again. "
          "To run a second Quarn beside it, start that one from a terminal with a data folder of "
          "its own in QUARN_DATA_DIR and a runtime folder of its own in XDG_RUNTIME_DIR.",
          folder.string()));
    // A file system without locks (some network mounts) still holds the user's files.
    return std::nullopt;
  }
  return DataFolderLock(fd);
}

}  // namespace quarn::store
