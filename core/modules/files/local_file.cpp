#include "core/modules/files/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/store/atomic_file.hpp"

namespace quarn::files {

namespace {

// A regular file goes back to blocking reads and writes; anything else is refused.
std::expected<LocalFile, std::string> keep_if_regular(LocalFile file,
                                                      const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_text(path));
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(os_error_text(errno));
  return file;
}

}  // namespace

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> LocalFile::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::string not_regular_file_text(const std::filesystem::path& path) {
  return path.string() + " is not a regular file";
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<LocalFile, std::string> open_local_for_reading(const std::filesystem::path& path) {
  LocalFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0) return std::unexpected(os_error_text(errno));
  return keep_if_regular(std::move(file), path);
}

std::expected<LocalFile, std::string> open_local_for_writing(const std::filesystem::path& path) {
  // Checked first as well, so that nothing that is there is emptied or written to; the check on
  // the open file covers what changed in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(not_regular_file_text(path));
  LocalFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.fd() < 0) {
    const int err = errno;
    // A FIFO with no reader fails to open for writing without waiting.
    if (err == ENXIO) return std::unexpected(not_regular_file_text(path));
    return std::unexpected(os_error_text(err));
  }
  return keep_if_regular(std::move(file), path);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A regular file that takes nothing sets no error number to report.
    if (written == 0) return std::unexpected(std::string("The disk took no more bytes."));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::string> save_local_file(const std::filesystem::path& path,
                                                 std::string_view bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(std::string("Not a regular file."));
  return store::write_user_file_atomic(path, bytes);
}

}  // namespace quarn::files
