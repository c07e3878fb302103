#include "core/store/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::expected<DataFolderLock, std::string> lock_data_folder(const std::filesystem::path& folder) {
  make_private_folder(folder);
  const auto file = folder / "quarn.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(text::fill("Could not open the data folder's lock {}: {}", file.string(),
                                      std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::unexpected(text::fill(
          "Another Quarn process is using the data folder {}. Close it first, or give this one a "
          "folder of its own with QUARN_DATA_DIR.",
          folder.string()));
    return std::unexpected(text::fill("Could not lock the data folder {}: {}", folder.string(),
                                      std::strerror(error)));
  }
  return DataFolderLock(fd);
}

}  // namespace quarn::store
