#pragma once
// Files on this computer that transfers and saves read or write. They are opened without waiting
// (a FIFO or a device would hold the calling thread until another process comes along) and
// anything but a regular file is refused before a byte moves.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn::files {

// Owns an open file descriptor.
class LocalFile {
 public:
  explicit LocalFile(int fd = -1) : fd_(fd) {}
  LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();
  int fd() const { return fd_; }
  // Closes now, so that a failure of the close itself (a deferred write error) is seen.
  std::expected<void, std::string> close();

 private:
  int fd_;
};

// "{message} (os error {number})".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

// "{path} is not a regular file".
std::string not_regular_file_text(const std::filesystem::path& path);

// The errors are the operating system's text ("{message} (os error {number})") or the refusal
// above.
std::expected<LocalFile, std::string> open_local_for_reading(const std::filesystem::path& path);
// Creates the file or empties the regular file that is there.
std::expected<LocalFile, std::string> open_local_for_writing(const std::filesystem::path& path);

// Writes every byte, going on after short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Replaces the whole content of a regular file (or creates it) through a temporary file beside
// it that is renamed over it, so that a failure leaves the old content; an existing file keeps its
// permissions, and a link keeps pointing at the file that gets the new content. Anything but a
// regular file is refused with "Not a regular file.".
std::expected<void, std::string> save_local_file(const std::filesystem::path& path,
                                                 std::string_view bytes);

}  // namespace quarn::files
